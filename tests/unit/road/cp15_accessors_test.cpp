// The C++ accessors of boot/cp15.h reach the registers that the assembly
// macros name with the same encodings.
#include "tests/unit/road/cp15_emulator.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp15Accessors, ReadAndWriteTheNamedRegisters) {
    cp15_emulator::reset();
    cp15_emulator::set(CP15_KEY(CP15_ID_MMFR0), 0x10201105);
    EXPECT_EQ(cp15_read(CP15_ID_MMFR0), 0x10201105u);
    cp15_write(CP15_TTBCR, 0x17);
    cp15_write(CP15_HVBAR, 0x40001020);
    ASSERT_EQ(cp15_emulator::log().size(), 3u);
    EXPECT_EQ(cp15_emulator::get(CP15_KEY(CP15_TTBCR)), 0x17u);
    EXPECT_EQ(cp15_emulator::get(CP15_KEY(CP15_HVBAR)), 0x40001020u);
    EXPECT_TRUE(cp15_emulator::log()[2].write);
}

} // namespace
