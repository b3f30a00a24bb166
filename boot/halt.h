// The one character output of subsystem 1 and the fatal stop that every
// failure of the decompressor, and a division by zero anywhere, ends in.
#pragma once

extern "C" {
// The one place where subsystem 1's texts would reach a device; it does
// nothing in this system.
void put_char(char c);
void put_text(const char* text);

// Prints the text between blank lines and "-- System halted", then stops.
[[noreturn]] void halt_with_message(const char* text);

// The endless branch to itself that ends a halt; nothing else is changed.
[[noreturn]] void halt_forever();

[[noreturn]] void division_by_zero_trap();
[[noreturn]] void stack_guard_trap();
[[noreturn]] void overflow_trap(const char* routine);
}
