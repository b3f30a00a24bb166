// The stub's text formatter: the usual conversions c, s, d, i, u, o, x, X and p with flags, width,
// precision and the qualifiers h, hh, l and ll, plus ls and lc, which write UTF-16 text as UTF-8.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Writes at most size bytes, always a terminator when size is not 0, and returns the length of
// the whole text, whatever the size.
int stub_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);
int stub_snprintf(char* buffer, uint32_t size, const char* format, ...);

// The decimal steps, without any division: four digits that end at end (value below 10000), and
// the low four digits of a value below 1,128,869,999, returning the value / 10000.
void put_four_digits(char* end, uint32_t value);
uint32_t put_low_four_digits(char* end, uint32_t value);
