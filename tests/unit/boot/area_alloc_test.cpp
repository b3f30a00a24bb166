#include "boot/area_alloc.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t A = 0x40000000;

// A fresh area [start, end), as the entry code leaves it: cleared state.
void fresh(uint32_t start, uint32_t end) {
    alloc_start = start;
    alloc_end = end;
    alloc_next = 0;
    alloc_count = 0;
}

uint32_t take(int32_t size) { return uint32_t(reinterpret_cast<uintptr_t>(area_alloc(size))); }

TEST(AreaAlloc, ZeroSizeOnAFreshAreaReturnsTheRoundedStart) {
    fresh(A + 1, A + 0x10000);
    EXPECT_EQ(take(0), A + 4);
    EXPECT_EQ(alloc_count, 1);
    EXPECT_EQ(alloc_next, A + 4);
}

TEST(AreaAlloc, NegativeSizeChangesNothing) {
    fresh(A, A + 0x10000);
    take(8);
    EXPECT_EQ(take(-1), 0u);
    EXPECT_EQ(alloc_next, A + 8);
    EXPECT_EQ(alloc_count, 1);
}

TEST(AreaAlloc, BlocksAreWordAligned) {
    fresh(A, A + 0x10000);
    EXPECT_EQ(take(5), A);
    EXPECT_EQ(take(5), A + 8);
    EXPECT_EQ(alloc_count, 2);
}

TEST(AreaAlloc, TheLastByteIsNeverHandedOut) {
    fresh(A, A + 16);
    EXPECT_EQ(take(16), 0u);
    EXPECT_EQ(alloc_next, A + 16);
    EXPECT_EQ(alloc_count, 0);
    fresh(A, A + 16);
    EXPECT_EQ(take(15), A);
}

TEST(AreaAlloc, ARefusalBlocksEveryRequestUntilTheAreaIsReleased) {
    fresh(A, A + 16);
    EXPECT_EQ(take(4), A);
    EXPECT_EQ(take(16), 0u);
    EXPECT_EQ(alloc_next, A + 20);
    EXPECT_EQ(take(4), 0u); // it would have fitted before the refusal
    area_free(reinterpret_cast<void*>(uintptr_t(A)));
    EXPECT_EQ(alloc_count, 0);
    EXPECT_EQ(alloc_next, A);
    EXPECT_EQ(take(4), A);
}

TEST(AreaAlloc, ReleasesCountDownAndOnlyZeroResets) {
    fresh(A, A + 0x10000);
    take(4), take(4);
    area_free(nullptr); // the block's address is not looked at
    EXPECT_EQ(alloc_count, 1);
    EXPECT_EQ(alloc_next, A + 8);
    area_free(nullptr);
    EXPECT_EQ(alloc_next, A);
    area_free(nullptr); // below zero: only the count changes
    EXPECT_EQ(alloc_count, -1);
    EXPECT_EQ(alloc_next, A);
}

TEST(AreaAlloc, NoUpperLimitWhenTheEndIsZero) {
    fresh(A, 0);
    EXPECT_EQ(take(0x1000000), A);
    EXPECT_EQ(take(4), A + 0x1000000);
}

// A request whose end would wrap past the top of the address space is
// refused, and so is everything after it, instead of a block at a wrapped
// address outside the area.
TEST(AreaAlloc, ABlockThatWouldWrapIsRefused) {
    fresh(0xFFFF0000, 0);
    EXPECT_EQ(take(0x7FFFFFFF), 0u);
    EXPECT_EQ(take(4), 0u);
    EXPECT_EQ(alloc_count, 0);

    fresh(0x90000000, 0x90010000);
    EXPECT_EQ(take(0x7FFFFFFF), 0u);
    EXPECT_EQ(take(4), 0u);
    EXPECT_EQ(alloc_count, 0);
}

} // namespace
