// Character classes of ISO 8859-1 (Latin-1), one set of class bits per byte value.
#pragma once

#include <stdint.h>

enum : uint8_t {
    CHAR_UPPER = 0x01,
    CHAR_LOWER = 0x02,
    CHAR_DIGIT = 0x04,
    CHAR_CONTROL = 0x08,
    CHAR_PUNCTUATION = 0x10,
    CHAR_SPACE = 0x20,
    CHAR_HEX_LETTER = 0x40, // A-F and a-f; the decimal digits do not carry it
    CHAR_HARD_SPACE = 0x80, // the space and the no-break space
};

// Hidden, so that code reaches it relative to the PC, not through the global offset table.
#pragma GCC visibility push(hidden)
extern const uint8_t char_class_table[256];
#pragma GCC visibility pop
