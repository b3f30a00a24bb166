/*
 * Runs the stop routines against a double that records the printed text and lets a stop come back
 * to the test, so a routine that would end the program can be checked by its exact output.
 */
#include "boot/halt.h"
#include "tests/unit/support/halt_double.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(Halt, PutTextPassesEveryByteBeforeTheTerminator) {
    halt_double::reset();
    put_text("a\xff\n");
    put_text("");
    EXPECT_EQ(halt_double::output(), "a\xff\n");
}

TEST(Halt, EachStopPrintsItsTextBetweenTheFrames) {
    struct {
        std::function<void()> stop;
        const char* text;
    } cases[] = {
        {[] { halt_with_message("some failure"); }, "some failure"},
        {[] { division_by_zero_trap(); }, "Attempting division by 0!"},
        {[] { stack_guard_trap(); }, "stack-protector: Kernel stack is corrupted\n"},
        {[] { overflow_trap("fdt_stringlist_get"); }, "detected buffer overflow"},
    };
    // The recording is compared whole, both frames included, so it has to be empty before the next
    // stop runs.
    for (auto& c : cases) {
        halt_double::reset();
        EXPECT_TRUE(halt_double::halts(c.stop));
        EXPECT_EQ(halt_double::output(), std::string("\n\n") + c.text + "\n\n -- System halted");
    }
}

} // namespace
