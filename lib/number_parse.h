// Unsigned and signed number parsing with base detection, for option values.
#pragma once

#include <stdint.h>

// Reads digits (0-9, a-f, A-F) whose value is below the base. Base 0 picks 16 for "0x" or "0X"
// followed by a digit (the prefix is skipped), 8 for a leading "0" and 10 otherwise. The value
// wraps in 64 bits. When end is not null it receives the first byte not consumed, which is the
// text itself when there is no digit.
uint64_t parse_unsigned(const char* text, const char** end, unsigned base);

// As parse_unsigned, but a leading "-" negates the low 32 bits of the value.
int32_t parse_signed(const char* text, const char** end, unsigned base);
