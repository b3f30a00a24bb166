// The routines of lib/ under names of their own, bound to their symbols by
// asm labels, so that the definitions linked in are lib's, not the C
// library's. The label alone does not keep the compiler from answering a call
// itself: the tests that use these are built with -fno-builtin.
#pragma once

#include <cstddef>

extern "C" {
size_t lib_strlen(const char* s) __asm__("strlen");
size_t lib_strnlen(const char* s, size_t max) __asm__("strnlen");
int lib_strcmp(const char* a, const char* b) __asm__("strcmp");
int lib_strncmp(const char* a, const char* b, size_t n) __asm__("strncmp");
char* lib_strrchr(const char* s, int c) __asm__("strrchr");
char* lib_strstr(const char* haystack, const char* needle) __asm__("strstr");
void* lib_memset(void* dst, int c, size_t n) __asm__("memset");
void* lib_memcpy(void* dst, const void* src, size_t n) __asm__("memcpy");
void* lib_memmove(void* dst, const void* src, size_t n) __asm__("memmove");
int lib_memcmp(const void* a, const void* b, size_t n) __asm__("memcmp");
void* lib_memchr(const void* s, int c, size_t n) __asm__("memchr");
}
