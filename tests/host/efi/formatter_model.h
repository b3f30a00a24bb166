// The formatter fuzzer's model and its comparison, shared by the fuzzer on the host and by its
// replay on 32-bit ARM. An input is a buffer size (byte 0), a format up to a NUL, and the bytes
// from which each conversion's argument is chosen. The model walks the format as the formatter
// must and builds the text independently: numbers as the C library prints them, the rest from
// its own rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One argument as the format consumes it: a 64-bit integer (qualifier ll), or a 32-bit integer
// or a pointer, whose value is then in the low 32 bits (a host pointer in all 64).
struct format_argument {
    uint64_t value;
    bool wide;
};

// Calls stub_snprintf with the arguments, passed as the caller's calling convention passes them.
using format_call = int (*)(char* buffer, uint32_t size, const char* format,
                            const std::vector<format_argument>& arguments);

// Runs the input's format through call twice, into a buffer just large enough and into one of
// the input's size (an exact heap block), and compares the length, the text and every store with
// the model; aborts with a message on a difference. Inputs whose format needs more than
// max_arguments arguments are skipped.
void check_format_input(const uint8_t* data, size_t size, format_call call, size_t max_arguments);
