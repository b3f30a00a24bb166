// Stands in for subsystem 1's character output and for the endless loop of
// its halt: the text is recorded, and the halt jumps back to the test.
#pragma once

#include <csetjmp>
#include <string>

namespace halt_double {

// Everything put_char received since the last reset().
std::string& output();
void reset();

extern std::jmp_buf* active;

// Runs f and tells whether it ended in the halt.
template <class F> bool halts(F&& f) {
    std::jmp_buf env;
    std::jmp_buf* outer = active;
    active = &env;
    bool halted = setjmp(env) != 0;
    if (!halted) f();
    active = outer;
    return halted;
}

} // namespace halt_double
