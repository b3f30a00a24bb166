/*
 * Tests the character class table over all 256 byte values, and the number parsers for value, base
 * detection and the position where they stop. The parsers report no error: overflow wraps, and
 * text without digits gives 0, so a caller has to look at the end pointer to tell.
 */
#include "lib/char_class.h"
#include "lib/number_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The classes by ranges of byte values, as the command-line syntax and the number parser use.
TEST(char_class_table, classifies_latin1) {
    struct range {
        unsigned first, last;
        uint8_t classes;
    } ranges[] = {
        {0x00, 0x08, CHAR_CONTROL},
        {0x09, 0x0D, CHAR_CONTROL | CHAR_SPACE},
        {0x0E, 0x1F, CHAR_CONTROL},
        {0x20, 0x20, CHAR_SPACE | CHAR_HARD_SPACE},
        {0x21, 0x2F, CHAR_PUNCTUATION},
        {0x30, 0x39, CHAR_DIGIT},
        {0x3A, 0x40, CHAR_PUNCTUATION},
        {0x41, 0x46, CHAR_UPPER | CHAR_HEX_LETTER},
        {0x47, 0x5A, CHAR_UPPER},
        {0x5B, 0x60, CHAR_PUNCTUATION},
        {0x61, 0x66, CHAR_LOWER | CHAR_HEX_LETTER},
        {0x67, 0x7A, CHAR_LOWER},
        {0x7B, 0x7E, CHAR_PUNCTUATION},
        {0x7F, 0x7F, CHAR_CONTROL},
        {0x80, 0x9F, 0},
        {0xA0, 0xA0, CHAR_SPACE | CHAR_HARD_SPACE},
        {0xA1, 0xBF, CHAR_PUNCTUATION},
        {0xC0, 0xD6, CHAR_UPPER},
        {0xD7, 0xD7, CHAR_PUNCTUATION},
        {0xD8, 0xDE, CHAR_UPPER},
        {0xDF, 0xF6, CHAR_LOWER},
        {0xF7, 0xF7, CHAR_PUNCTUATION},
        {0xF8, 0xFF, CHAR_LOWER},
    };
    unsigned next = 0;
    for (const range& r : ranges) {
        // Each range must start where the last one ended, so that together with the final check
        // for 256 no byte value is left out or listed twice.
        ASSERT_EQ(r.first, next);
        for (unsigned c = r.first; c <= r.last; ++c)
            EXPECT_EQ(char_class_table[c], r.classes) << std::hex << c;
        next = r.last + 1;
    }
    EXPECT_EQ(next, 256u);
}

TEST(parse_unsigned, detects_the_base_and_stops_at_the_first_non_digit) {
    // Base 0 takes the base from the prefix, and 0x counts only before a hex digit: "0xg" is the
    // octal 0 with one character consumed. In "08" the 8 ends the octal number. An explicit base
    // 16 skips no prefix, so "0x10" stops at the x. Past 64 bits the value wraps, 2^64 to 0, but
    // all 20 digits are consumed.
    struct row {
        std::string text;
        unsigned base;
        uint64_t value;
        size_t consumed;
    } rows[] = {
        {"123abc", 10, 123, 3},
        {"0x1F", 0, 31, 4},
        {"0XfF", 0, 255, 4},
        {"0xg", 0, 0, 1},
        {"0x", 0, 0, 1},
        {"017", 0, 15, 3},
        {"08", 0, 0, 1},
        {"0", 0, 0, 1},
        {"42", 0, 42, 2},
        {"x", 0, 0, 0},
        {"", 0, 0, 0},
        {"fF", 16, 255, 2},
        {"0x10", 16, 0, 1},
        {"123", 8, 83, 3},
        {"1a", 10, 1, 1},
        {"18446744073709551615", 10, UINT64_MAX, 20},
        {"18446744073709551616", 10, 0, 20},
        {"\xB2", 10, 0, 0}, // a superscript two is no digit
        {" 1", 10, 0, 0},
    };
    for (const row& r : rows) {
        const char* end = nullptr;
        EXPECT_EQ(parse_unsigned(r.text.c_str(), &end, r.base), r.value) << r.text;
        EXPECT_EQ(end - r.text.c_str(), static_cast<ptrdiff_t>(r.consumed)) << r.text;
    }
    // The end pointer is optional; octal 077 is 7 * 8 + 7 = 63.
    EXPECT_EQ(parse_unsigned("077", nullptr, 0), 63u);
}

TEST(parse_signed, negates_the_low_32_bits) {
    EXPECT_EQ(parse_signed("-5", nullptr, 0), -5);
    EXPECT_EQ(parse_signed("5", nullptr, 0), 5);
    EXPECT_EQ(parse_signed("-0x10", nullptr, 0), -16);
    EXPECT_EQ(parse_signed("-2147483648", nullptr, 0), INT32_MIN);
    EXPECT_EQ(parse_signed("4294967295", nullptr, 0), -1);
    EXPECT_EQ(parse_signed("-4294967297", nullptr, 0), -1);
    const char* text = "-x";
    const char* end = nullptr;
    EXPECT_EQ(parse_signed(text, &end, 0), 0);
    // The minus sign stays consumed even though no digit follows it.
    EXPECT_EQ(end, text + 1);
}

} // namespace
