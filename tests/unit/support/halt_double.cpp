#include "tests/unit/support/halt_double.h"

#include "boot/halt.h"

#include <cstdlib>

namespace halt_double {

std::jmp_buf* active;

std::string& output() {
    static std::string text;
    return text;
}

void reset() { output().clear(); }

} // namespace halt_double

extern "C" void put_char(char c) { halt_double::output() += c; }

extern "C" void halt_forever() {
    if (!halt_double::active) std::abort(); // a halt outside halts(): the test is wrong
    std::longjmp(*halt_double::active, 1);
}
