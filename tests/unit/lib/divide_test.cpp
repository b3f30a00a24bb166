/*
 * Checks the 32-bit unsigned division helpers of the ARM run-time ABI against 64-bit division, on
 * edge values and on random pairs, and checks that a zero divisor ends in the halt with its
 * message.
 */
#include "tests/unit/support/halt_double.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

extern "C" {
uint32_t __aeabi_uidiv(uint32_t n, uint32_t d);
uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d);
}

namespace {

void expect_division(uint32_t n, uint32_t d) {
    // The quotient is in the low word and the remainder in the high word: 7 / 2 gives
    // 0x0000000100000003.
    uint64_t both = __aeabi_uidivmod(n, d);
    // The reference comes from 64-bit division, which is not ours.
    uint32_t q = uint32_t(uint64_t(n) / d), r = uint32_t(uint64_t(n) % d);
    ASSERT_EQ(__aeabi_uidiv(n, d), q) << n << " / " << d;
    ASSERT_EQ(uint32_t(both), q) << n << " / " << d;
    ASSERT_EQ(uint32_t(both >> 32), r) << n << " % " << d;
}

TEST(Divide, EdgesAndRandomPairs) {
    const uint32_t edges[] = {1, 2, 3, 7, 10, 255, 256, 0x7FFFFFFF, 0x80000000, 0x80000001,
                              0xFFFFFFFE, 0xFFFFFFFF};
    for (uint32_t d : edges) {
        // Zero is tried as a dividend only, because as a divisor it would halt.
        expect_division(0, d);
        for (uint32_t n : edges) expect_division(n, d);
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // The random shift gives divisors of every bit length, where unshifted ones would nearly
        // all be large. It can also leave 0, which is skipped. The fixed seed repeats the same
        // pairs in each run.
        uint32_t n = rng(), d = rng() >> (rng() % 32);
        if (d) expect_division(n, d);
    }
}

TEST(Divide, ByZeroEndsInTheHalt) {
    // volatile keeps the compiler from seeing a constant zero divisor.
    volatile uint32_t zero = 0;
    for (int which = 0; which < 2; ++which) {
        halt_double::reset();
        EXPECT_TRUE(halt_double::halts([&] {
            if (which) __aeabi_uidivmod(5, zero);
            else __aeabi_uidiv(5, zero);
        }));
        EXPECT_EQ(halt_double::output(), "\n\nAttempting division by 0!\n\n -- System halted");
    }
}

} // namespace
