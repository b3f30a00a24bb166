// Readers of integer items, integer lists with ranges, and sizes with a binary suffix.
#pragma once

#include <stdint.h>

enum : int {
    INT_ITEM_NONE = 0,  // no number
    INT_ITEM_LAST = 1,  // a number, and nothing of the list after it
    INT_ITEM_COMMA = 2, // a number followed by a comma, which is consumed
    INT_ITEM_RANGE = 3, // a number followed by a hyphen, which is not consumed
};

// Reads one number, optionally negative, in base 0; value may be null.
int parse_int_item(const char** cursor, int32_t* value);

// Fills array[1..capacity-1] with the list's values (ranges "a-b" expanded) and array[0] with
// their count; a capacity of 0 only counts. Returns the first byte not consumed.
const char* parse_int_list(const char* text, int32_t capacity, int32_t* array);

// A number in base 0, scaled by a following K, M, G, T, P or E (either case) as a power of 1024.
uint64_t parse_size_with_suffix(const char* text, const char** end);
