/*
 * Checks that le32_load_bytewise builds a little-endian word from the four bytes at an address of
 * any alignment.
 */
#include <gtest/gtest.h>

#include <cstdint>

extern "C" uint32_t le32_load_bytewise(const void* address);

namespace {

TEST(Le32Load, ReadsTheWordAtEveryAlignment) {
    alignas(8) uint8_t bytes[12] = {0xE8, 0x41, 0x49, 0x01, 0xFF, 0x00,
                                    0x80, 0x7F, 0xE8, 0x41, 0x49, 0x01};
    const uint32_t expected[] = {0x014941E8, 0xFF014941, 0x00FF0149, 0x8000FF01, 0x7F8000FF,
                                 0xE87F8000, 0x41E87F80, 0x4941E87F, 0x014941E8};
    // Offset 8 is the last with four bytes left; offset 1 reads 41 49 01 FF as 0xFF014941.
    for (int offset = 0; offset <= 8; ++offset)
        EXPECT_EQ(le32_load_bytewise(bytes + offset), expected[offset]) << offset;
}

} // namespace
