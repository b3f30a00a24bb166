/*
 * Scans and compares zero-terminated strings one byte at a time; comparisons use unsigned bytes,
 * so 0x80 ranks above 0x7F, and strstr tries strncmp at successive positions.
 */
#include "lib/string.h"

extern "C" {

size_t strlen(const char* s) {
    const char* p = s;
    while (*p) ++p;
    return size_t(p - s);
}

// The bound is tested before the read, so s[max] is not touched and an unterminated buffer gives
// max.
size_t strnlen(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y) ++x, ++y;
    return int(*x) - int(*y);
}

int strncmp(const char* a, const char* b, size_t n) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (; n; --n, ++x, ++y) {
        if (*x != *y) return int(*x) - int(*y);
        if (!*x) break;
    }
    return 0;
}

char* strrchr(const char* s, int c) {
    const char* last = nullptr;
    char ch = char(c);
    for (;; ++s) {
        // Comparing before the end test lets a search for 0 find the terminator.
        if (*s == ch) last = s;
        if (!*s) return const_cast<char*>(last);
    }
}

char* strstr(const char* haystack, const char* needle) {
    size_t n = strlen(needle);
    for (; *haystack; ++haystack)
        if (!strncmp(haystack, needle, n)) return const_cast<char*>(haystack);
    // An empty needle gets here only when haystack is empty too, and matches at its terminator.
    return n ? nullptr : const_cast<char*>(haystack);
}

} // extern "C"
