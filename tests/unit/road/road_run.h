// Runs entry-road code in the test program up to where the road leaves it:
// the decode and the kernel are doubles that record their call and end the
// run, and a run that loops is ended after a few seconds of processor time,
// so that a fault which makes the road spin fails at once. The road's code is
// linked with the stand-in layout of image_layout.S.
#pragma once

#include "tests/unit/road/road_call.h"

#include <cstddef>
#include <cstdint>
#include <ostream>

extern "C" {
// The road's routines and labels, and the layout the tests reason about.
void cache_decision();
void placement_check();
void fixup_and_decompress();
void kernel_jump();
void handover_vectors();
void hyp_stub_table();
void hyp_vectors_replace();
void hyp_branch();
void hyp_stub_setup();
extern const uint8_t bss_end[];
extern const uint8_t stack_top[];
extern uint32_t payload_size;
}

inline uint32_t road_address(const void* p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
inline uint32_t road_address(void (*routine)()) {
    return uint32_t(reinterpret_cast<uintptr_t>(routine));
}

struct road_run {
    enum end_kind { returned, decode_reached, kernel_entered, looped } end = returned;
    // decompress_payload's arguments, and the number of CP15 accesses before it
    struct {
        bool called = false;
        uint32_t output = 0, area_start = 0, area_end = 0, architecture = 0;
        size_t accesses_before = 0;
    } decode;
    // the kernel's r0 to r2 at its entry, and the CP15 accesses before it
    struct {
        bool entered = false;
        uint32_t r0 = 0, r1 = 0, r2 = 0;
        size_t accesses_before = 0;
    } kernel;
};

inline std::ostream& operator<<(std::ostream& out, road_run::end_kind end) {
    const char* names[] = {"returned", "reached the decode", "entered the kernel",
                           "ran on for seconds"};
    return out << names[end];
}

// Calls routine with regs (through road_call). With stop_at_decode the run
// ends at the decode; otherwise the decode writes a kernel at its output,
// which must be executable memory, and the run ends when the road enters it.
road_run run_road(void (*routine)(), road_registers& regs, bool stop_at_decode);
