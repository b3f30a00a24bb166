// What the cache routines write to the system registers: TCG QEMU models no
// caches, so a wrong operand or a missing clean shows in no boot.
#include "tests/unit/road/cp15_emulator.h"
#include "tests/unit/road/directory_room.h"
#include "tests/unit/road/road_call.h"
#include "tests/unit/road/road_routines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using cp15_emulator::access;

// Main ID values: bits 31:24 name the implementer, 19:16 the architecture and 15:4 the part, so
// 0x41069265 is implementer 0x41, architecture 6, part 0x926. Architecture 0xF, as in 0x414FC0F0
// and 0x410FB022, means that the CPUID registers describe the processor.
constexpr uint32_t cortex_a15 = 0x414FC0F0;
constexpr uint32_t arm946 = 0x41059461;
constexpr uint32_t arm740 = 0x41007400;
constexpr uint32_t arm926 = 0x41069265;
constexpr uint32_t arm1136 = 0x4117B363;
constexpr uint32_t arm11mpcore = 0x410FB022;
constexpr uint32_t pxa270 = 0x69054110;
constexpr uint32_t fa526 = 0x66015261;
constexpr uint32_t caches_off = 1; // bit 0 of r4

// These four are packed register keys to compare with access::reg, not register contents.
const uint32_t midr = CP15_KEY(CP15_MIDR);
const uint32_t sctlr = CP15_KEY(CP15_SCTLR);
const uint32_t dccimvac = CP15_KEY(CP15_DCCIMVAC);
const uint32_t iciallu = CP15_KEY(CP15_ICIALLU);

// One processor: its identification and the registers its routines read.
void processor(uint32_t id, uint32_t sctlr_value = 0x00C50078) {
    // The reset must come first, since it empties the register file as well as the log. set() is
    // not logged, so the log then holds only what the code under test does.
    cp15_emulator::reset();
    cp15_emulator::set(midr, id);
    cp15_emulator::set(sctlr, sctlr_value);
}

// Every CP15 access after the dispatch's MIDR read.
std::vector<access> routine_accesses() {
    // Works on a copy, so the emulator's own log stays whole for writes_to(). Only a leading MIDR
    // read is dropped; a later one would stay and show up in the comparison.
    auto log = cp15_emulator::log();
    if (!log.empty() && log.front().reg == midr) log.erase(log.begin());
    return log;
}

std::vector<uint32_t> cleaned_lines() {
    // The value written to DCCIMVAC is the address of the line, so this lists the cleaned lines in
    // the order of the walk.
    std::vector<uint32_t> lines;
    for (const access& a : cp15_emulator::writes_to({dccimvac}))
        lines.push_back(a.value);
    return lines;
}

road_registers clean(uint32_t start, uint32_t end, uint32_t r4 = 0x8000) {
    // r0 holds the start, r1 the exclusive end and r4 the run address with the caches-off flag in
    // bit 0. The default 0x8000 has that bit clear, so the caches count as on.
    road_registers regs = road_sentinels();
    regs[0] = start;
    regs[1] = end;
    regs[4] = r4;
    road_call(caches_clean_range, &regs);
    return regs;
}

TEST(V7Flush, CleansEveryLineThatHoldsAByteOfTheRange) {
    // Bits 19:16 of CTR give the smallest data line as a power of two in words: 4 means 16 words
    // or 64 bytes, 3 means 8 words or 32 bytes. The start is rounded down to a line, so 0x7FFFFFF0
    // begins at 0x7FFFFFC0. In two rows the end is numerically below the start: 0x1001 to 0x1000
    // cleans nothing, whereas an end of 0 stands for the top of the address space.
    struct {
        uint32_t start, end, ctr;
        std::vector<uint32_t> lines;
    } cases[] = {
        {0x7FFFFFF0, 0x80000010, 0x8444C004, {0x7FFFFFC0, 0x80000000}}, // 64-byte lines
        {0x1000, 0x1000, 0x8444C004, {}},
        {0x1040, 0x1041, 0x8444C004, {0x1040}},
        {0x1001, 0x1000, 0x8444C004, {}},
        {0x100, 0x141, 0x83338003, {0x100, 0x120, 0x140}},     // 32-byte lines
        {0xFFFFFF80, 0, 0x8444C004, {0xFFFFFF80, 0xFFFFFFC0}}, // up to the top, no wrap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end);
        processor(cortex_a15, 0x00C50078);
        cp15_emulator::set(CP15_KEY(CP15_CTR), c.ctr);
        clean(c.start, c.end);
        EXPECT_EQ(cleaned_lines(), c.lines);
        // Both operations are fetched together to keep their relative order. Data has to be
        // cleaned before the instruction cache is invalidated, or a fetch in between could refill
        // it with stale contents. An empty range must still give the invalidation.
        auto writes = cp15_emulator::writes_to({dccimvac, iciallu});
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().reg, iciallu) << "the instruction cache last";
        EXPECT_TRUE(cp15_emulator::writes_to({sctlr}).empty()) << "CP15BEN was already set";
    }
}

TEST(V7Flush, UsesTheWholeCacheOperationWhereTheProcessorHasIt) {
    processor(cortex_a15);
    // With this register left at 0, as in the other tests, the routine walks by line; this range
    // would then take 0x8000 / 64 = 512 writes.
    cp15_emulator::set(CP15_KEY(CP15_ID_MMFR1), 0x00030000);
    cp15_emulator::set(CP15_KEY(CP15_CTR), 0x8444C004);
    clean(0x1000, 0x9000);
    EXPECT_TRUE(cleaned_lines().empty());
    EXPECT_EQ(cp15_emulator::writes_to({CP15_KEY(CP15_DCACHE_CLEAN_INVALIDATE)}).size(), 1u);
}

// With CP15BEN clear the routine sets it and synchronises: by the ISB
// instruction where ID_ISAR4 lists barrier instructions, by the CP15 form on
// an ARMv6 processor of the CPUID scheme (the CP15 barriers run natively
// here, so the choice shows only as the read of ID_ISAR4).
TEST(V7Flush, WithTheCachesOffStillEnablesBarriersAndInvalidatesTheInstructionCache) {
    const uint32_t id_isar4 = CP15_KEY(CP15_ID_ISAR4);
    // Bits 19:16 of ID_ISAR4 tell the two apart: 1 in 0x10011142, where barrier instructions
    // exist, and 0 in 0x141. CP15BEN is bit 5 of SCTLR, so 0x00C50058 has to become 0x00C50078.
    for (auto [id, isar4] : {std::pair{cortex_a15, 0x10011142u}, std::pair{arm11mpcore, 0x141u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        processor(id, 0x00C50058); // CP15BEN clear
        cp15_emulator::set(CP15_KEY(CP15_CTR), 0x8444C004);
        cp15_emulator::set(id_isar4, isar4);
        clean(0x1000, 0x9000, 0x8000 | caches_off);
        // The last field, the instruction's address, is a filler: it depends on where the code is
        // linked. That is why the loop below compares field by field instead of using operator==.
        std::vector<access> expected = {
            {false, sctlr, 0x00C50058, 0}, {true, sctlr, 0x00C50078, 0},
            {false, id_isar4, isar4, 0},   {true, CP15_KEY(CP15_BPIALL), 0, 0},
            {true, iciallu, 0, 0},
        };
        auto seen = routine_accesses();
        // Has to stop the test on a mismatch, because the loop indexes both vectors by the same
        // count.
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].write, expected[i].write) << i;
            EXPECT_EQ(seen[i].reg, expected[i].reg) << i;
            EXPECT_EQ(seen[i].value, expected[i].value) << i;
        }
    }
}

TEST(Mpu4Flush, CleansEveryEntryWithoutInvalidatingTheCacheFirst) {
    processor(arm946);
    // The range is empty, yet the whole cache is cleaned: this routine works by segment and index,
    // not by address.
    clean(0, 0);
    auto seen = routine_accesses();
    // 8 segments of 64 entries make 512 cleans, and one instruction cache invalidation follows. An
    // invalidation ahead of the cleans would discard dirty lines, and would fail the check on the
    // first entry.
    ASSERT_EQ(seen.size(), 512u + 1);
    size_t i = 0;
    // Counts down in both loops: the first value is 63 << 26 | 7 << 5 = 0xFC0000E0 and the last is
    // 0. i runs on through both loops and ends at 512, the index of the final access.
    for (uint32_t segment = 8; segment-- > 0;)
        for (uint32_t index = 64; index-- > 0; ++i) {
            ASSERT_EQ(seen[i].reg, CP15_KEY(CP15_DCACHE_CLEAN_INVALIDATE_INDEX)) << i;
            ASSERT_EQ(seen[i].value, index << 26 | segment << 5) << i;
        }
    EXPECT_EQ(seen[i].reg, iciallu);
}

// After the move the copy runs at once: every processor type that has cache
// routines invalidates what may hold instructions (a boot loader may have
// left the instruction cache on), each by its own operation, and does no
// data-cache work. (The CP15 barriers run natively and are not seen here.)
TEST(Flushes, WithTheCachesOffOnlyInvalidateTheInstructionSide) {
    const uint32_t bpiall = CP15_KEY(CP15_BPIALL);
    // The lists hold reads as well as writes. The sctlr in the v7 rows is the read that finds
    // CP15BEN already set, so neither a write nor a read of ID_ISAR4 follows.
    struct {
        uint32_t id;
        const char* routine;
        std::vector<uint32_t> accesses;
    } cases[] = {
        {arm946, "mpu4_flush", {iciallu}},
        {arm740, "v3_flush", {CP15_KEY(CP15_CACHE_INVALIDATE_V3)}},
        {arm926, "v5tej_flush", {iciallu}},
        {pxa270, "v4_flush", {iciallu}},
        {fa526, "fa526_flush", {iciallu}},
        {arm1136, "v6_flush", {iciallu}},
        {cortex_a15, "v7_flush", {sctlr, bpiall, iciallu}},
        {arm11mpcore, "v7_flush", {sctlr, bpiall, iciallu}},
    };
    for (const auto& c : cases) {
        // The name only labels a failure; the routine that runs is chosen by the main ID.
        SCOPED_TRACE(c.routine);
        processor(c.id);
        clean(0x1000, 0x2000, 0x8000 | caches_off);
        std::vector<uint32_t> regs;
        for (const access& a : routine_accesses())
            regs.push_back(a.reg);
        EXPECT_EQ(regs, c.accesses);
    }
}

TEST(Flushes, WithTheCachesOnCleanTheWholeDataCache) {
    const uint32_t clean_all = CP15_KEY(CP15_DCACHE_CLEAN_INVALIDATE);
    struct {
        uint32_t id;
        const char* routine;
        std::vector<uint32_t> writes;
    } cases[] = {
        {arm740, "v3_flush", {CP15_KEY(CP15_CACHE_INVALIDATE_V3)}},
        {arm926, "v5tej_flush", {iciallu}},
        {pxa270, "v4_flush", {iciallu, CP15_KEY(CP15_DCACHE_INVALIDATE)}},
        {fa526, "fa526_flush", {clean_all, iciallu}},
        {arm1136, "v6_flush", {clean_all, iciallu, CP15_KEY(CP15_UCACHE_CLEAN_INVALIDATE)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        processor(c.id);
        // CTR returns the main ID, which is how a processor without a cache type register answers.
        cp15_emulator::set(CP15_KEY(CP15_CTR), c.id);
        // The test-and-clean operation reports a clean cache in the Z flag, bit 30, which the
        // emulator copies into the condition flags. An unset register would read 0, and a loop
        // waiting for Z would not end.
        cp15_emulator::set(CP15_KEY(CP15_DCACHE_TEST_CLEAN_INVALIDATE), 0x40000000);
        clean(0x1000, 0x2000);
        std::vector<uint32_t> regs;
        // Test-and-clean is a read, so the ARM926 row lists only the instruction cache
        // invalidation.
        for (const access& a : routine_accesses())
            if (a.write) regs.push_back(a.reg);
        EXPECT_EQ(regs, c.writes);
    }
}

void enable(const directory_room& room) {
    road_registers regs = road_sentinels();
    // The routine puts its page directory in the 16 KiB below this address, so the room must
    // outlive the call.
    regs[4] = room.run_address();
    road_call(caches_enable, &regs);
}

uint32_t last_write(uint32_t reg) {
    auto w = cp15_emulator::writes_to({reg});
    // The marker makes a missing write fail even where the expected value is 0, as for TTBCR.
    return w.empty() ? 0xDEADBEEF : w.back().value;
}

TEST(Enables, FlatMapOnArmv7) {
    directory_room room;
    processor(cortex_a15, 0x10C5007A); // TRE and A set, CP15BEN set
    cp15_emulator::set(CP15_KEY(CP15_ID_MMFR0), 0x10201105);
    // Starts from a nonzero value because the enable must write 0: only then does TTBR0 alone,
    // with its 16 KiB short-descriptor directory, translate the whole address space.
    cp15_emulator::set(CP15_KEY(CP15_TTBCR), 0x80000017);
    enable(room);
    EXPECT_EQ(last_write(sctlr), 0x00C5507Du); // TRE, A cleared; M, C, W, I, RR, U set
    EXPECT_EQ(last_write(CP15_KEY(CP15_TTBR0)), room.directory());
    // Domain 0 has the field 01, client, so the permission bits of its sections are checked; the
    // other fifteen are 11, manager.
    EXPECT_EQ(last_write(CP15_KEY(CP15_DACR)), 0xFFFFFFFDu);
    EXPECT_EQ(last_write(CP15_KEY(CP15_TTBCR)), 0u);
    EXPECT_EQ(cp15_emulator::writes_to({CP15_KEY(CP15_TLBIALL)}).size(), 1u);
    EXPECT_FALSE(room.untouched());
}

TEST(Enables, ArmV7WithoutVmsaOnlyTurnsTheCachesOn) {
    directory_room room;
    processor(0x411FC153, 0x00C50078);
    // The low four bits are 0 here, against 5 in the flat map test; they decide whether there is
    // an MMU to set up.
    cp15_emulator::set(CP15_KEY(CP15_ID_MMFR0), 0x00210030); // PMSA, no VMSA
    enable(room);
    EXPECT_EQ(last_write(sctlr), 0x00C5507Cu); // no M
    EXPECT_TRUE(cp15_emulator::writes_to({CP15_KEY(CP15_TTBR0), CP15_KEY(CP15_DACR),
                                          CP15_KEY(CP15_TTBCR), CP15_KEY(CP15_TLBIALL)})
                    .empty());
    EXPECT_TRUE(room.untouched()) << "no page directory";
}

TEST(Enables, FlatMapBeforeArmv7) {
    // The ARM1136 row writes SCTLR twice: 0x00050072 first becomes 0x00450070, then 0x0045507D as
    // the MMU and caches go on.
    struct {
        uint32_t id;
        const char* routine;
        uint32_t sctlr_before, sctlr_after;
        std::vector<uint32_t> first_writes; // before the MMU goes on
    } cases[] = {
        {pxa270, "v4_enable", 0x00000078, 0x0000507D, {CP15_KEY(CP15_TLBIALL)}},
        {arm1136, "v6_enable", 0x00050072, 0x0045507D, {sctlr, CP15_KEY(CP15_TLBIALL)}},
        {fa526,
         "fa526_enable",
         0x00000070,
         0x0000107D,
         {CP15_KEY(CP15_CACHES_INVALIDATE), CP15_KEY(CP15_TLBIALL)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        directory_room room;
        processor(c.id, c.sctlr_before);
        enable(room);
        std::vector<access> writes;
        for (const access& a : routine_accesses())
            if (a.write) writes.push_back(a);
        // Four writes follow the first ones in every row: TTBR0, DACR, SCTLR and a TLB
        // invalidation. The assertion also keeps the indexing below in bounds.
        ASSERT_EQ(writes.size(), c.first_writes.size() + 4);
        for (size_t i = 0; i < c.first_writes.size(); ++i)
            EXPECT_EQ(writes[i].reg, c.first_writes[i]);
        if (c.first_writes.front() == sctlr) // v6: alignment checks off, unaligned model on
            EXPECT_EQ(writes[0].value, (c.sctlr_before & ~0x2u) | 0x400000);
        size_t n = c.first_writes.size();
        EXPECT_EQ(writes[n].reg, CP15_KEY(CP15_TTBR0));
        EXPECT_EQ(writes[n].value, room.directory());
        EXPECT_EQ(writes[n + 1].reg, CP15_KEY(CP15_DACR));
        // All sixteen domains are managers, so no access permission is checked, unlike on ARMv7.
        EXPECT_EQ(writes[n + 1].value, 0xFFFFFFFFu);
        // Translation starts with this write, so the directory address and the domains must
        // already be in place.
        EXPECT_EQ(writes[n + 2].reg, sctlr);
        EXPECT_EQ(writes[n + 2].value, c.sctlr_after);
        EXPECT_EQ(writes[n + 3].reg, CP15_KEY(CP15_TLBIALL)) << "TLBs invalidated after";
        EXPECT_FALSE(room.untouched());
    }
}

TEST(Enables, ProtectionUnitRegionOverAllMemory) {
    // 0x3F describes a region at base 0: enable bit 0 plus size field 31, which means 2^32 bytes.
    // Region 7 owns bit 7 of the cacheable and write buffer registers, hence 0x80, and bits 15:14
    // of the access registers, where 0xC000 grants full access. The caches are invalidated both
    // before and after SCTLR turns them on.
    struct {
        uint32_t id;
        std::vector<std::pair<uint32_t, uint32_t>> writes;
    } cases[] = {
        {arm946,
         {{CP15_KEY(CP15_PMSA_DATA_REGION7), 0x3F},
          {CP15_KEY(CP15_PMSA_INSN_REGION7), 0x3F},
          {CP15_KEY(CP15_PMSA_DATA_CACHEABLE), 0x80},
          {CP15_KEY(CP15_PMSA_INSN_CACHEABLE), 0x80},
          {CP15_KEY(CP15_PMSA_WRITE_BUFFER), 0x80},
          {CP15_KEY(CP15_PMSA_INSN_ACCESS), 0xC000},
          {CP15_KEY(CP15_PMSA_DATA_ACCESS), 0xC000},
          {iciallu, 0},
          {CP15_KEY(CP15_DCACHE_INVALIDATE), 0},
          {sctlr, 0x0000107D},
          {iciallu, 0},
          {CP15_KEY(CP15_DCACHE_INVALIDATE), 0}}},
        {arm740,
         {{CP15_KEY(CP15_PMSA_DATA_REGION7), 0x3F},
          {CP15_KEY(CP15_PMSA_DATA_CACHEABLE), 0x80},
          {CP15_KEY(CP15_PMSA_WRITE_BUFFER), 0x80},
          {CP15_KEY(CP15_PMSA_DATA_ACCESS), 0xC000},
          {CP15_KEY(CP15_CACHE_INVALIDATE_V3), 0},
          {sctlr, 0x0000005D},
          {CP15_KEY(CP15_CACHE_INVALIDATE_V3), 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        directory_room room;
        processor(c.id, 0x00000050);
        enable(room);
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const access& a : routine_accesses())
            if (a.write) writes.push_back({a.reg, a.value});
        EXPECT_EQ(writes, c.writes);
        // A protection unit is set up by registers alone, so the directory room must keep its
        // pattern.
        EXPECT_TRUE(room.untouched());
    }
}

TEST(Disables, InvalidateTlbsOnlyWhereThereAreAny) {
    for (uint32_t mmfr0 : {0x10201105u, 0x00210030u}) {
        processor(cortex_a15);
        cp15_emulator::set(CP15_KEY(CP15_ID_MMFR0), mmfr0);
        road_registers regs = road_sentinels();
        road_call(caches_disable, &regs);
        // The low four bits of ID_MMFR0 are 5 in the first value and 0 in the second, so one TLB
        // invalidation is expected, then none. The branch predictor is invalidated in both cases.
        EXPECT_EQ(cp15_emulator::writes_to({CP15_KEY(CP15_TLBIALL)}).size(), mmfr0 & 0xF ? 1u : 0u)
            << std::hex << mmfr0;
        EXPECT_EQ(cp15_emulator::writes_to({CP15_KEY(CP15_BPIALL)}).size(), 1u);
    }
}

TEST(Disables, TurnOffTheMmuAndDataCacheButNotTheInstructionCache) {
    // Each run starts from 0x00C5507F. Clearing M and C (0x5) leaves 0x7A in the low byte,
    // clearing W (0x8) too leaves 0x72; bit 12, the instruction cache, survives in every row.
    struct {
        uint32_t id;
        uint32_t sctlr_after;
    } cases[] = {
        {cortex_a15, 0x00C5507A}, // M and C cleared, W kept
        {pxa270, 0x00C55072},     // M, C and W cleared
        {arm946, 0x00C55072},
        {arm740, 0x00C55072},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        processor(c.id, 0x00C5507F);
        road_registers regs = road_sentinels();
        road_call(caches_disable, &regs);
        EXPECT_EQ(last_write(sctlr), c.sctlr_after);
    }
}

} // namespace
