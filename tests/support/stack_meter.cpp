/*
 * Runs the routine on a painted buffer through ucontext, then counts the surviving paint. The call
 * travels in file-scope variables, so measurements must not overlap.
 */
#include "tests/support/stack_meter.h"

#include <ucontext.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint8_t PAINT = 0xA5;

ucontext_t caller, callee;
void (*routine)(void*);
void* routine_arg;

void trampoline() {
    routine(routine_arg);
}

} // namespace

size_t stack_high_water(void (*fn)(void*), void* arg, size_t stack_size) {
    std::vector<uint8_t> stack(stack_size, PAINT);
    routine = fn;
    routine_arg = arg;
    getcontext(&callee);
    callee.uc_stack.ss_sp = stack.data();
    callee.uc_stack.ss_size = stack.size();
    callee.uc_link = &caller;
    makecontext(&callee, trampoline, 0);
    swapcontext(&caller, &callee);
    // The stack grows down, so paint survives at the low end: 60000 of 65536 bytes intact give
    // 5536.
    size_t untouched = 0;
    while (untouched < stack.size() && stack[untouched] == PAINT)
        ++untouched;
    return stack.size() - untouched;
}
