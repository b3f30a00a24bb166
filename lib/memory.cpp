// Word-at-a-time where source and destination share their alignment, bytes
// otherwise: every access is aligned, since the MMU may be off.
#include "lib/string.h"

#include <stdint.h>

namespace {

using word = uint32_t __attribute__((may_alias));

// Equal low two bits mean that both pointers reach a word boundary after the same number of bytes:
// 0x1003 and 0x2007 both need one.
bool same_alignment(const void* a, const void* b) {
    return ((uintptr_t(a) ^ uintptr_t(b)) & 3) == 0;
}

// With d = 0x1003, s = 0x2003 and n = 22 this copies one byte, one block of 16, one word and one
// last byte. The ascending order lets memmove use it when the destination lies below an
// overlapping source.
void copy_forward(uint8_t* d, const uint8_t* s, size_t n) {
    if (same_alignment(d, s)) {
        for (; (uintptr_t(d) & 3) && n; --n) *d++ = *s++;
        word* dw = reinterpret_cast<word*>(d);
        const word* sw = reinterpret_cast<const word*>(s);
        for (; n >= 16; n -= 16, dw += 4, sw += 4) {
            word a = sw[0], b = sw[1], c = sw[2], e = sw[3];
            dw[0] = a, dw[1] = b, dw[2] = c, dw[3] = e;
        }
        for (; n >= 4; n -= 4) *dw++ = *sw++;
        d = reinterpret_cast<uint8_t*>(dw);
        s = reinterpret_cast<const uint8_t*>(sw);
    }
    while (n--) *d++ = *s++;
}

// Copies from the end down, for a destination above an overlapping source.
void copy_backward(uint8_t* d, const uint8_t* s, size_t n) {
    d += n, s += n;
    if (same_alignment(d, s)) {
        // Both pointers sit one past the bytes still to copy, so the ends, not the starts, are
        // brought to a word boundary; n stops a copy too short to reach it.
        for (; (uintptr_t(d) & 3) && n; --n) *--d = *--s;
        word* dw = reinterpret_cast<word*>(d);
        const word* sw = reinterpret_cast<const word*>(s);
        for (; n >= 16; n -= 16) {
            dw -= 4, sw -= 4;
            word a = sw[3], b = sw[2], c = sw[1], e = sw[0];
            dw[3] = a, dw[2] = b, dw[1] = c, dw[0] = e;
        }
        for (; n >= 4; n -= 4) *--dw = *--sw;
        d = reinterpret_cast<uint8_t*>(dw);
        s = reinterpret_cast<const uint8_t*>(sw);
    }
    while (n--) *--d = *--s;
}

} // namespace

extern "C" {

void* memcpy(void* __restrict dst, const void* __restrict src, size_t n) {
    copy_forward(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), n);
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // The unsigned difference picks the direction in one test: a destination below the source
    // wraps to a huge value and goes forward, as does one at or past s + n. With s = 0x1000 and n
    // = 16, d = 0x1004 gives 4 and goes backward.
    if (uintptr_t(d) - uintptr_t(s) >= n) copy_forward(d, s, n);
    else copy_backward(d, s, n);
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    uint8_t b = uint8_t(c);
    for (; (uintptr_t(d) & 3) && n; --n) *d++ = b;
    // The multiplication repeats the byte in all four lanes: 0xAB becomes 0xABABABAB.
    word fill = b * 0x01010101u;
    word* dw = reinterpret_cast<word*>(d);
    for (; n >= 16; n -= 16, dw += 4) dw[0] = fill, dw[1] = fill, dw[2] = fill, dw[3] = fill;
    for (; n >= 4; n -= 4) *dw++ = fill;
    d = reinterpret_cast<uint8_t*>(dw);
    while (n--) *d++ = b;
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    // Bytes compare as unsigned, so 0x80 ranks above 0x7F.
    for (; n; --n, ++x, ++y)
        if (*x != *y) return int(*x) - int(*y);
    return 0;
}

void* memchr(const void* s, int c, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(s);
    for (; n; --n, ++p)
        if (*p == uint8_t(c)) return const_cast<uint8_t*>(p);
    return nullptr;
}

} // extern "C"
