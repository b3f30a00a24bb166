// Which routine each cache operation reaches through the processor-type
// table, for a given main ID register, and that every operation keeps the
// registers the entry road relies on.
#include "tests/unit/road/cp15_emulator.h"
#include "tests/unit/road/directory_room.h"
#include "tests/unit/road/road_call.h"
#include "tests/unit/road/road_routines.h"

#include <gtest/gtest.h>

namespace {

// The three names are the symbols in which the first CP15 access after the dispatch is expected;
// "none" means that the dispatch alone touched CP15.
struct cpu_case {
    uint32_t midr;
    const char* enable;
    const char* disable;
    const char* flush;
    const char* why;
};

// Several rows of the table can match one ID, so the order of the rows is tested too. The
// architecture digit alone does not decide: 0x4117B363 and 0x4107C000 both have 7 there, but only
// part 0xB36 gets the v6 routines. One processor may also mix families, as ARM1136 does with
// v6_enable and v4_disable.
const cpu_case cases[] = {
    {0x41069265, "v4_enable", "v4_disable", "v5tej_flush", "ARM926: row 6 comes before row 16"},
    {0x4106A262, "v4_enable", "v4_disable", "v5tej_flush", "ARM1026: architecture 6, row 16"},
    {0x410FC0F0, "v7_enable", "v7_disable", "v7_flush", "Cortex-A15: CPUID scheme, row 18"},
    {0x411FC153, "v7_enable", "v7_disable", "v7_flush", "Cortex-R5: CPUID scheme, row 18"},
    {0x410FB767, "v7_enable", "v7_disable", "v7_flush", "ARM1176 reports the CPUID scheme"},
    {0x4117B363, "v6_enable", "v4_disable", "v6_flush", "ARM1136: architecture 7, part 0xBxx"},
    {0x41007100, "none", "none", "none", "ARM part 0x710: row 2"},
    {0x41807200, "v4_enable", "v4_disable", "none", "ARM variant 8 part 0x720: row 3"},
    {0x41007400, "mpu3_enable", "mpu3_disable", "v3_flush", "ARM part 0x740: row 4"},
    {0x41017700, "none", "none", "none", "ARM part 0x770: row 7"},
    {0x41059461, "mpu4_enable", "mpu4_disable", "mpu4_flush", "ARM946: row 5"},
    {0x41560600, "none", "none", "none", "ARM part 0x060: row 1"},
    {0x41129200, "v4_enable", "v4_disable", "v4_flush", "ARM920T: architecture 2"},
    {0x4401A102, "v4_enable", "v4_disable", "v4_flush", "SA-110: row 8"},
    {0x6901B119, "v4_enable", "v4_disable", "v4_flush", "SA-1110: row 9"},
    {0x69054110, "v4_enable", "v4_disable", "v4_flush", "PXA270: architecture 5"},
    {0x56056901, "v4_enable", "v4_disable", "v4_flush", "Marvell part 0x690: row 10"},
    {0x56158001, "v4_enable", "v4_disable", "v5tej_flush", "Marvell variant 1 part 0x800: row 11"},
    {0x56250000, "v4_enable", "v4_disable", "v5tej_flush", "other Marvell ARMv5TE: row 12"},
    {0x66015261, "fa526_enable", "v4_disable", "fa526_flush", "FA526: row 13"},
    {0x4107C000, "none", "none", "none", "architecture 7 outside part 0xBxx: last row"},
    {0x12340000, "none", "none", "none", "architecture 4: last row"},
};

// Runs one operation on a processor with this MIDR; returns the routine
// that the table chose, by the first CP15 access outside the dispatch.
std::string routine_reached(uint32_t midr, void (*operation)(), road_registers& regs,
                            uint32_t may_change) {
    cp15_emulator::reset();
    cp15_emulator::set(CP15_KEY(CP15_MIDR), midr);
    cp15_emulator::set(CP15_KEY(CP15_CTR), midr); // no cache type register
    // Nonzero low bits announce an MMU, so the ARMv7 enable takes its page directory path.
    cp15_emulator::set(CP15_KEY(CP15_ID_MMFR0), 3);
    cp15_emulator::set(CP15_KEY(CP15_DCACHE_TEST_CLEAN_INVALIDATE), 0x40000000); // clean: Z
    // Must be copied before the call, which overwrites regs with the values the operation leaves
    // behind.
    road_registers before = regs;
    road_call(operation, &regs);
    // Bit n of the mask stands for register n; what remains after masking is a register the caller
    // relies on.
    EXPECT_EQ(road_changed(before, regs) & ~may_change, 0u) << "changed a kept register";
    const auto& log = cp15_emulator::log();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.front().reg, CP15_KEY(CP15_MIDR)) << "the dispatch reads MIDR first";
    // The chosen routine is recognised by the address of its first CP15 access, so one that made
    // no such access would be reported as "none".
    for (const auto& a : log) {
        std::string where = road_routine_at(a.pc);
        if (where != "cpu_cache_dispatch") return where;
    }
    return "none";
}

TEST(CacheTable, EachProcessorReachesItsRowsRoutines) {
    directory_room room;
    for (const cpu_case& c : cases) {
        SCOPED_TRACE(c.why);
        // The registers are filled afresh before each operation, because the previous call left
        // its results in them.
        road_registers regs = road_sentinels();
        // The enables write a directory below this address. All cases can share one room, since
        // its contents are not checked here.
        regs[4] = room.run_address();
        EXPECT_EQ(routine_reached(c.midr, caches_enable, regs, enable_may_change), c.enable);
        regs = road_sentinels();
        EXPECT_EQ(routine_reached(c.midr, caches_disable, regs, disable_may_change), c.disable);
        regs = road_sentinels();
        regs[0] = 0x1000;
        regs[1] = 0x1000; // empty: the ARMv7 walk does nothing, the others clean it all
        // The run address is a multiple of 16 KiB, so bit 0 is clear and the flush takes its path
        // for enabled caches.
        regs[4] = room.run_address();
        EXPECT_EQ(routine_reached(c.midr, caches_clean_range, regs, clean_may_change), c.flush);
    }
}

TEST(CacheTable, CleanRangeHandsTheEndOverInR11) {
    road_registers regs = road_sentinels();
    regs[0] = 0x2000;
    regs[1] = 0x3000;
    regs[4] = 0x8000;
    cp15_emulator::reset();
    // Because no routine follows, the registers are seen just as the dispatch would hand them
    // over.
    cp15_emulator::set(CP15_KEY(CP15_MIDR), 0x12340000); // no routine: only the dispatch runs
    road_call(caches_clean_range, &regs);
    EXPECT_EQ(regs[11], 0x3000u);
    EXPECT_EQ(regs[9], 0x12340000u) << "MIDR stays in r9 for the routine";
    EXPECT_EQ(regs[0], 0x2000u);
}

} // namespace
