#include "boot/halt.h"

extern "C" {

void put_text(const char* text) {
    for (; *text; ++text) put_char(*text);
}

void halt_with_message(const char* text) {
    put_text("\n\n");
    put_text(text);
    put_text("\n\n -- System halted");
    halt_forever();
}

void division_by_zero_trap() { halt_with_message("Attempting division by 0!"); }

void stack_guard_trap() { halt_with_message("stack-protector: Kernel stack is corrupted\n"); }

// The name of the routine that found the overflow is not printed.
void overflow_trap(const char*) { halt_with_message("detected buffer overflow"); }

} // extern "C"
