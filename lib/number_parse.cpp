/*
 * Parses integers in one pass, the class table deciding which bytes are digits and the base which
 * of them count; the signed form works through the unsigned one.
 */
#include "lib/number_parse.h"

#include "lib/char_class.h"

namespace {

constexpr uint8_t DIGIT_CLASSES = CHAR_DIGIT | CHAR_HEX_LETTER;

bool is_base_digit(uint8_t c) {
    return char_class_table[c] & DIGIT_CLASSES;
}

unsigned digit_value(uint8_t c) {
    // Setting bit 0x20 folds upper case to lower: 'B' becomes 'b' and gives 11.
    return (char_class_table[c] & CHAR_DIGIT) ? c - '0' : (c | 0x20) - 'a' + 10;
}

} // namespace

uint64_t parse_unsigned(const char* text, const char** end, unsigned base) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    if (base == 0) {
        base = 10;
        if (p[0] == '0') {
            base = 8;
            // Without a digit after the x, "0x" reads as octal 0 and parsing stops at the x.
            if ((p[1] == 'x' || p[1] == 'X') && is_base_digit(p[2])) {
                base = 16;
                p += 2;
            }
        }
    }
    uint64_t value = 0;
    for (; is_base_digit(*p); ++p) {
        unsigned digit = digit_value(*p);
        if (digit >= base) break;
        value = value * base + digit;
    }
    if (end) *end = reinterpret_cast<const char*>(p);
    return value;
}

int32_t parse_signed(const char* text, const char** end, unsigned base) {
    if (*text == '-')
        return static_cast<int32_t>(0u -
                                    static_cast<uint32_t>(parse_unsigned(text + 1, end, base)));
    return static_cast<int32_t>(parse_unsigned(text, end, base));
}
