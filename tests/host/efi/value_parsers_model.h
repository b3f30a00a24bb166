// The number readers of option values, built from their rules rather than from the stub's code:
// unsigned numbers with base detection, integer items, integer lists with ranges and sizes with a
// binary suffix. Texts are std::strings; a position at or past the end reads as the terminator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {

struct number {
    uint64_t value;
    size_t end; // the first position not consumed
};

// Digits 0-9, a-f and A-F below the base, in 64 bits that wrap. Base 0: 16 after "0x" or "0X"
// and a digit (the two bytes skipped), 8 after a leading "0", else 10.
number read_unsigned(const std::string& text, size_t at, unsigned base);

struct int_item {
    int result; // 0 none, 1 last, 2 comma consumed, 3 hyphen follows
    bool stored;
    int32_t value;
    size_t cursor;
};
int_item read_int_item(const std::string& text, size_t at);

// The array after reading the list (element 0 the count), and the position where it stopped.
// A capacity of 0 counts only, in an array of one element.
struct int_list {
    std::vector<int32_t> array;
    size_t end;
};
int_list read_int_list(const std::string& text, int32_t capacity, int32_t untouched);

number read_size(const std::string& text);

} // namespace model
