// The HYP stub's calls, run under the CP15 emulator, which takes an HVC to
// slot 5 of the vectors that HVBAR names (here the stub's own) and an ERET
// back to the instruction after the HVC.
#include "tests/unit/road/cp15_emulator.h"
#include "tests/unit/road/road_run.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

extern "C" {
void hvc_call();
void hyp_branch_target();
}

namespace {

constexpr uint32_t r0_only = 0x1, r0_r1 = 0x3, r0_r1_r3 = 0xB;
const uint32_t hvbar = CP15_KEY(CP15_HVBAR);

// The HVCs (with r0), the writes to HVBAR and the exception returns of the
// run, in order.
std::vector<std::pair<uint32_t, uint32_t>> hyp_events() {
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& a : cp15_emulator::log()) {
        if (a.reg == cp15_emulator::hvc || (a.write && a.reg == hvbar))
            seen.push_back({a.reg, a.value});
        if (a.reg == cp15_emulator::eret) seen.push_back({a.reg, 0});
    }
    return seen;
}

// Function 0 sets the vector base and hands back 0; function 1 runs an
// address in HYP mode, which here returns by ERET; any other function hands
// back 0x0BADCA11 and changes nothing else. The stub changes no register but
// r0 (r1 is the wrappers' own).
TEST(HypStub, EachFunctionDoesItsWorkAndHandsBackItsWord) {
    const uint32_t stub = road_address(hyp_stub_table);
    // A vector table to install: the road's own for the hand-over.
    const uint32_t new_vectors = road_address(handover_vectors);
    const uint32_t eret = cp15_emulator::eret, hvc = cp15_emulator::hvc;
    struct {
        const char* why;
        void (*routine)();
        uint32_t r0, r0_back, may_change, hvbar_after;
        std::vector<std::pair<uint32_t, uint32_t>> events;
    } cases[] = {
        {"function 0, through hyp_vectors_replace",
         hyp_vectors_replace,
         new_vectors,
         0,
         r0_r1,
         new_vectors,
         {{hvc, 0}, {hvbar, new_vectors}, {eret, 0}}},
        {"function 1, through hyp_branch",
         hyp_branch,
         road_address(hyp_branch_target),
         1,
         r0_r1_r3,
         stub,
         {{hvc, 1}, {eret, 0}}},
        {"function 2", hvc_call, 2, 0x0BADCA11, r0_only, stub, {{hvc, 2}, {eret, 0}}},
        {"function 3", hvc_call, 3, 0x0BADCA11, r0_only, stub, {{hvc, 3}, {eret, 0}}},
        {"function 0x80000000",
         hvc_call,
         0x80000000,
         0x0BADCA11,
         r0_only,
         stub,
         {{hvc, 0x80000000}, {eret, 0}}},
        {"function 0xFFFFFFFF",
         hvc_call,
         0xFFFFFFFF,
         0x0BADCA11,
         r0_only,
         stub,
         {{hvc, 0xFFFFFFFF}, {eret, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        cp15_emulator::reset();
        cp15_emulator::set(hvbar, stub);
        road_registers regs = road_sentinels();
        regs[0] = c.r0;
        regs[1] = new_vectors;
        road_registers before = regs;
        ASSERT_EQ(run_road(c.routine, regs, true).end, road_run::returned) << "back after the HVC";
        EXPECT_EQ(regs[0], c.r0_back);
        EXPECT_EQ(road_changed(before, regs) & ~c.may_change, 0u);
        if (c.routine == hyp_branch) EXPECT_EQ(regs[3], 0xB1u) << "the target ran";
        EXPECT_EQ(cp15_emulator::get(hvbar), c.hvbar_after);
        EXPECT_EQ(hyp_events(), c.events);
    }
}

// Outside HYP mode the set-up only names the mode in r4.
TEST(HypStub, SetupOutsideHypModeTouchesNothing) {
    cp15_emulator::reset();
    road_registers regs = road_sentinels();
    road_registers before = regs;
    ASSERT_EQ(run_road(hyp_stub_setup, regs, true).end, road_run::returned);
    EXPECT_EQ(regs[4], 0x10u) << "user mode, in which the test runs";
    EXPECT_EQ(road_changed(before, regs), 0x10u) << "only r4";
    EXPECT_TRUE(cp15_emulator::log().empty());
}

} // namespace
