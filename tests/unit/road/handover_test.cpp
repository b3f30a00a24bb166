// The entry road's own code around its cache operations, run under the CP15
// emulator: whether boot_entry turns the caches on at once or defers them,
// and what the road does between the decode and the kernel, in supervisor
// and in HYP mode. TCG QEMU models no caches, so a missing clean of the
// kernel or a wrong threshold shows in no boot.
#include "tests/unit/road/cp15_emulator.h"
#include "tests/unit/road/fixed_mapping.h"
#include "tests/unit/road/road_run.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t cortex_a15 = 0x414FC0F0;
constexpr uint32_t sctlr_at_entry = 0x00C50078;
constexpr uint32_t sctlr_caches_on = 0x00C5507D;        // what v7_enable makes of it
constexpr uint32_t sctlr_caches_on_no_mmu = 0x00C5507C; // the same without a VMSA
constexpr uint32_t sctlr_caches_off = 0x00C55078;       // and v7_disable of that
constexpr uint32_t arch = 0x1234, tree = 0x4E000000;
// The decision's threshold above the end of .bss: 1 MiB + 16 KiB - 8.
constexpr uint32_t defer_below = 0x100000 + 0x4000 - 8;

const uint32_t midr = CP15_KEY(CP15_MIDR);
const uint32_t sctlr = CP15_KEY(CP15_SCTLR);

void processor(uint32_t mmfr0) {
    cp15_emulator::reset();
    cp15_emulator::set(midr, cortex_a15);
    cp15_emulator::set(sctlr, sctlr_at_entry);
    cp15_emulator::set(CP15_KEY(CP15_ID_MMFR0), mmfr0);
    cp15_emulator::set(CP15_KEY(CP15_CTR), 0x8444C004); // 64-byte data cache lines
}

// The return addresses of the cache operations in the order the road called
// them: where the dispatch read MIDR, lr still named the caller.
std::vector<uint32_t> cache_calls() {
    std::vector<uint32_t> callers;
    for (const auto& a : cp15_emulator::log())
        if (!a.write && a.reg == midr) callers.push_back(a.lr);
    return callers;
}

road_registers entry_registers(uint32_t run_address) {
    road_registers regs = road_sentinels();
    regs[4] = run_address;
    regs[7] = arch;
    regs[8] = tree;
    return regs;
}

// boot_entry defers the caches while the kernel run address lies above the
// running code and less than 1 MiB + 16 KiB - 8 bytes above the end of .bss,
// where the page directory below it could fall on the image; then they go
// on in fixup_and_decompress, after the placement, before the decode.
// The processor has no VMSA, so that turning the caches on writes no
// directory and any run address will do.
TEST(CacheDecision, DefersTheCachesOnlyWhileTheDirectoryCouldFallOnTheImage) {
    const uint32_t threshold = road_address(bss_end) + defer_below;
    struct {
        uint32_t run_address;
        bool at_once;
        const char* why;
    } cases[] = {
        {threshold - 8, false, "8 bytes below the threshold"},
        {threshold, true, "at the threshold"},
        {threshold - 0x1000, false, "a page below the threshold"},
        {threshold + 0x1000, true, "a page above the threshold"},
        {road_address(placement_check), false, "just above the running code"},
        {road_address(cache_decision), true, "below the running code"},
        {0, true, "at 0"},
        {0xFFFF8000, true, "far above the image"},
    };
    payload_size = 0; // no kernel to make the image move
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.why << std::hex << ", run address " << c.run_address);
        processor(0);
        road_registers regs = entry_registers(c.run_address);
        road_run run = run_road(cache_decision, regs, true);
        ASSERT_EQ(run.end, road_run::decode_reached);
        EXPECT_EQ(run.decode.output, c.run_address) << "the decode gets r4 without the flag";
        std::vector<uint32_t> calls = cache_calls();
        ASSERT_EQ(calls.size(), 1u) << "the caches go on once, before the decode";
        if (c.at_once)
            EXPECT_EQ(calls[0], road_address(placement_check)) << "from boot_entry";
        else
            EXPECT_GT(calls[0], road_address(fixup_and_decompress)) << "from fixup_and_decompress";
        EXPECT_EQ(cp15_emulator::get(sctlr), sctlr_caches_on_no_mmu);
    }
}

// One event of the road: a write to a register or an operation, the decode
// and the kernel's entry at their places among them.
struct event {
    uint32_t what, value;
    bool operator==(const event&) const = default;
};
constexpr uint32_t decode_event = 0x20000, kernel_event = 0x20001;

std::ostream& operator<<(std::ostream& out, const event& e) {
    return out << std::hex << "{" << e.what << ", " << e.value << "}";
}

std::vector<event> events(const road_run& run, std::initializer_list<uint32_t> regs) {
    std::vector<event> seen;
    const auto& log = cp15_emulator::log();
    for (size_t i = 0; i <= log.size(); ++i) {
        if (run.decode.called && run.decode.accesses_before == i)
            seen.push_back({decode_event, run.decode.output});
        if (run.kernel.entered && run.kernel.accesses_before == i)
            seen.push_back({kernel_event, 0});
        if (i < log.size() && log[i].write)
            for (uint32_t r : regs)
                if (log[i].reg == r) seen.push_back({r, log[i].value});
    }
    return seen;
}

// From the decode on: the data cache cleaned over every line that holds a
// byte of the kernel, the instruction cache invalidated, then the MMU and
// the data cache off, then the kernel with r0 = 0, r1 = the architecture
// number and r2 = the tree. Started in HYP mode, the road then installs the
// hand-over vectors through the stub (function 0) and enters the kernel by a
// last HVC, through their slot 5.
TEST(Handover, TheKernelIsCleanedFromTheDataCacheBeforeTheCachesGoOff) {
    constexpr uint32_t ram = 0x80000000, run_address = ram + 0x8000;
    constexpr uint32_t kernel_size = 0x1041; // its last byte starts a line
    fixed_mapping memory(ram, 0x8000 + 0x2000, PROT_READ | PROT_WRITE | PROT_EXEC);
    ASSERT_TRUE(memory.ok(ram)) << "could not map the test's memory";
    const uint32_t dccimvac = CP15_KEY(CP15_DCCIMVAC), iciallu = CP15_KEY(CP15_ICIALLU);
    const uint32_t hvbar = CP15_KEY(CP15_HVBAR);
    for (bool hyp : {false, true}) {
        SCOPED_TRACE(hyp ? "started in HYP mode" : "started in supervisor mode");
        processor(0x10201105);
        cp15_emulator::set(cp15_emulator::spsr, hyp ? 0x600001DA : 0x600001D3); // the boot mode
        cp15_emulator::set(hvbar, road_address(hyp_stub_table));
        payload_size = kernel_size;
        road_registers regs = entry_registers(run_address);
        road_run run = run_road(cache_decision, regs, false);
        ASSERT_EQ(run.end, road_run::kernel_entered);
        EXPECT_EQ(run.kernel.r0, 0u);
        EXPECT_EQ(run.kernel.r1, arch);
        EXPECT_EQ(run.kernel.r2, tree);
        EXPECT_EQ(run.decode.area_start, road_address(stack_top));
        EXPECT_EQ(run.decode.area_end, road_address(stack_top) + 0x10000);
        EXPECT_EQ(run.decode.architecture, arch);

        std::vector<event> expected = {{sctlr, sctlr_caches_on}, {decode_event, run_address}};
        for (uint32_t line = run_address; line < run_address + kernel_size; line += 64)
            expected.push_back({dccimvac, line});
        expected.push_back({iciallu, 0});
        expected.push_back({sctlr, sctlr_caches_off});
        if (hyp) {
            expected.push_back({cp15_emulator::hvc, 0});
            expected.push_back({hvbar, road_address(handover_vectors)});
            expected.push_back({cp15_emulator::hvc, 0});
        }
        expected.push_back({kernel_event, 0});
        EXPECT_EQ(events(run, {sctlr, dccimvac, iciallu, hvbar, cp15_emulator::hvc}), expected);
    }
}

} // namespace
