/*
 * Checks the memory routines of lib/ and their ARM run-time ABI entries by sweeping small offsets,
 * lengths and overlaps. The copy, move and fill tests build a buffer larger than the range, call
 * the routine, then compare the whole buffer with an expectation worked out byte by byte, so a
 * stray write fails as surely as a wrong one. The compare, search and ABI tests use small fixed
 * arrays instead.
 */
#include "tests/unit/lib/lib_routines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Every alignment of source and destination and lengths around the word and
// block sizes, against byte-by-byte expectations; the guard bytes around the
// destination must stay untouched.
constexpr size_t guard = 16, max_len = 70;

// Since 7 is odd, the values repeat only after 256 bytes, so a byte copied from the wrong place
// shows up. Seed 1 gives 1, 8, 15.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

TEST(Memory, CopyAtEveryAlignmentAndLength) {
    for (size_t da = 0; da < 4; ++da)
        for (size_t sa = 0; sa < 4; ++sa)
            for (size_t n = 0; n <= max_len; ++n) {
                auto src = pattern(n + 8, 1);
                std::vector<uint8_t> dst(n + 2 * guard, 0xAA);
                uint8_t* d = dst.data() + guard + da;
                ASSERT_EQ(lib_memcpy(d, src.data() + sa, n), d);
                for (size_t i = 0; i < dst.size(); ++i) {
                    // Wraps to a huge value for bytes before d; the pointer test below keeps those
                    // out.
                    size_t at = dst.data() + i - d;
                    uint8_t want = (dst.data() + i >= d && at < n) ? src[sa + at] : 0xAA;
                    ASSERT_EQ(dst[i], want) << "da " << da << " sa " << sa << " n " << n;
                }
            }
}

TEST(Memory, MoveHandlesOverlapInBothDirections) {
    for (size_t n = 0; n <= max_len; ++n)
        for (int shift = -9; shift <= 9; ++shift)
            for (size_t base = 0; base < 4; ++base) {
                // Room for the extremes: d starts no lower than index 16 - 9 = 7, and the range
                // ends by 16 + 3 + 9 + 70 = 98 of 126 bytes.
                auto buf = pattern(max_len + 2 * guard + 24, 3);
                auto before = buf;
                uint8_t* s = buf.data() + guard + base;
                uint8_t* d = s + shift;
                ASSERT_EQ(lib_memmove(d, s, n), d);
                std::vector<uint8_t> want = before;
                // Reads from the untouched copy, so the expectation does not depend on the order
                // of copying.
                for (size_t i = 0; i < n; ++i) want[(d - buf.data()) + i] = before[(s - buf.data()) + i];
                ASSERT_EQ(buf, want) << "n " << n << " shift " << shift << " base " << base;
            }
}

TEST(Memory, SetFillsExactlyTheRange) {
    for (size_t da = 0; da < 4; ++da)
        for (size_t n = 0; n <= max_len; ++n) {
            std::vector<uint8_t> dst(n + 2 * guard, 0x55);
            uint8_t* d = dst.data() + guard + da;
            ASSERT_EQ(lib_memset(d, 0x1C3, n), d); // only the low byte counts
            for (size_t i = 0; i < dst.size(); ++i) {
                bool inside = dst.data() + i >= d && size_t(dst.data() + i - d) < n;
                ASSERT_EQ(dst[i], inside ? 0xC3 : 0x55) << "da " << da << " n " << n;
            }
        }
}

TEST(Memory, CompareAndSearchTreatBytesAsUnsigned) {
    // As signed chars 0x80 would be -128, below 0x7F, and the order would turn round.
    const uint8_t a[] = {1, 2, 0x80, 4}, b[] = {1, 2, 0x7F, 4};
    EXPECT_GT(lib_memcmp(a, b, 4), 0);
    EXPECT_LT(lib_memcmp(b, a, 4), 0);
    EXPECT_EQ(lib_memcmp(a, b, 2), 0);
    EXPECT_EQ(lib_memcmp(a, b, 0), 0);
    // The first difference decides, whatever the bytes after it hold.
    const uint8_t c[] = {1, 0x10, 0xFF, 9}, d[] = {1, 0x20, 0x00, 9};
    // Comparing whole little-endian words would get this wrong: 0x09FF1001 is above 0x09002001.
    EXPECT_LT(lib_memcmp(c, d, 4), 0);
    EXPECT_GT(lib_memcmp(d, c, 4), 0);
    EXPECT_LT(lib_memcmp(c, d, 2), 0);
    EXPECT_EQ(lib_memcmp(c, d, 1), 0);
    EXPECT_EQ(lib_memchr(a, 0x80, 4), a + 2);
    EXPECT_EQ(lib_memchr(a, 0x180, 4), a + 2); // c is converted to unsigned char
    EXPECT_EQ(lib_memchr(a, 4, 3), nullptr);   // the bound stops the search
    EXPECT_EQ(lib_memchr(a, 1, 0), nullptr);
}

extern "C" {
// The suffixes 4 and 8 mean that the caller promises pointers aligned to that many bytes.
void __aeabi_memcpy(void*, const void*, size_t);
void __aeabi_memmove8(void*, const void*, size_t);
void __aeabi_memset4(void*, size_t, int);
void __aeabi_memclr(void*, size_t);
}

TEST(Memory, RunTimeAbiEntriesTakeTheirOwnArgumentOrder) {
    // The alignment is needed for __aeabi_memmove8, which gets buf and buf + 8.
    alignas(8) uint8_t buf[16] = {};
    __aeabi_memset4(buf, 8, 0x11); // length before value
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], i < 8 ? 0x11 : 0) << i;
    __aeabi_memclr(buf + 2, 3);
    EXPECT_EQ(buf[1], 0x11);
    EXPECT_EQ(buf[2] | buf[3] | buf[4], 0);
    EXPECT_EQ(buf[5], 0x11);
    const uint8_t src[4] = {9, 8, 7, 6};
    __aeabi_memcpy(buf + 9, src, 4);
    EXPECT_EQ(buf[9], 9);
    EXPECT_EQ(buf[12], 6);
    // Overwrites the bytes just copied to buf + 9, so those are checked first. buf[10] now holds
    // the cleared buf[2].
    __aeabi_memmove8(buf + 8, buf, 8);
    EXPECT_EQ(buf[8], 0x11);
    EXPECT_EQ(buf[10], 0);
}

} // namespace
