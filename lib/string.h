// Freestanding string and memory routines with their standard semantics.
// The image has no C library: these are the ones both subsystems, fdt/ and
// xz/ call, and the ones the compiler emits calls to.
#pragma once

#if __STDC_HOSTED__
// A hosted program (a test) takes the C library's declarations of the same
// routines; the image's definitions still stand behind them when linked in.
#include <string.h>
#else
#include <stddef.h>

extern "C" {
size_t strlen(const char* s);
size_t strnlen(const char* s, size_t max);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strrchr(const char* s, int c);
char* strstr(const char* haystack, const char* needle);

void* memset(void* dst, int c, size_t n);
void* memcpy(void* __restrict dst, const void* __restrict src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memchr(const void* s, int c, size_t n);
}
#endif
