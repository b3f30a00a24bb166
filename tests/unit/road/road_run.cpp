/*
 * Runs a road routine under a processor-time limit and records how the run ended. run_road sets
 * the jump point run_end; the decode double, the kernel's entry and the timer's handler jump back
 * to it with an end_kind, while a routine that returns comes back through road_call. The record is
 * one static object, so runs must not nest or overlap.
 */
#include "tests/unit/road/road_run.h"

#include "tests/unit/road/cp15_emulator.h"

#include <csetjmp>
#include <csignal>
#include <sys/time.h>

namespace {

constexpr time_t cpu_seconds_allowed = 5;
// In A32 code pc reads as the instruction's own address plus 8, so offset -4 loads the word right
// after it, kernel[1].
constexpr uint32_t ldr_pc_next_word = 0xE51FF004; // ldr pc, [pc, #-4]

sigjmp_buf run_end;
road_run current;
bool stop_at_decode;

void on_cpu_time(int) {
    siglongjmp(run_end, road_run::looped);
}

void watchdog(time_t seconds) {
    // The interval stays zero, so the timer fires once; zero seconds disarms it.
    itimerval timer = {};
    timer.it_value.tv_sec = seconds;
    setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

} // namespace

// The kernel that the decode double writes jumps here, on the road's stack.
extern "C" [[noreturn]] void road_kernel_entered(uint32_t r0, uint32_t r1, uint32_t r2) {
    current.kernel = {true, r0, r1, r2, cp15_emulator::log().size()};
    siglongjmp(run_end, road_run::kernel_entered);
}

extern "C" void decompress_payload(uint32_t output, uint32_t area_start, uint32_t area_end,
                                   uint32_t architecture) {
    current.decode = {true,     output,       area_start,
                      area_end, architecture, cp15_emulator::log().size()};
    if (stop_at_decode) siglongjmp(run_end, road_run::decode_reached);
    auto* kernel = reinterpret_cast<uint32_t*>(uintptr_t(output));
    kernel[0] = ldr_pc_next_word;
    kernel[1] = road_address(reinterpret_cast<void (*)()>(road_kernel_entered));
    __builtin___clear_cache(reinterpret_cast<char*>(kernel), reinterpret_cast<char*>(kernel + 2));
}

road_run run_road(void (*routine)(), road_registers& regs, bool stop_at_decode_) {
    static bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = on_cpu_time;
        sigaction(SIGVTALRM, &action, nullptr);
        return true;
    }();
    (void)installed;
    current = {};
    stop_at_decode = stop_at_decode_;
    road_registers* volatile registers = &regs;
    // Saving the signal mask matters: SIGVTALRM is blocked inside its handler, and jumping out
    // without restoring the mask would leave later runs unwatched.
    if (int end = sigsetjmp(run_end, 1); end != 0) {
        watchdog(0);
        current.end = road_run::end_kind(end);
        return current;
    }
    watchdog(cpu_seconds_allowed);
    road_call(routine, registers);
    watchdog(0);
    current.end = road_run::returned;
    return current;
}
