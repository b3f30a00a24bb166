/*
 * Checks the formatter's text, return value and terminator for tables of formats, then its digit
 * helpers and its behaviour at the end of a buffer. Each table row wraps one `stub_snprintf` call
 * in a closure, and a single runner executes the rows and compares the results. The digit tests
 * take the C library's `snprintf` as the reference. Where stray or absent writes matter, the
 * buffer is first filled with 0x55, so that an untouched byte can be told from a stored zero.
 */
#include "efi/formatter.h"
#include "tests/unit/efi/stub_test.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

struct format_case {
    const char* format;
    // A `std::string`, because the text may hold a zero byte: `%c` with 0 yields one byte of value
    // 0 and a length of 1.
    std::string expected;
    std::function<int(char*, uint32_t)> run;
};

// A row: the text expected, then the format and its arguments.
#define ROW(expected, format, ...)                                                                 \
    format_case {                                                                                  \
        format, bytes(expected), [=](char* b, uint32_t n) {                                        \
            return stub_snprintf(b, n, format __VA_OPT__(, ) __VA_ARGS__);                         \
        }                                                                                          \
    }

// The 0x55 fill keeps a forgotten terminator from passing by luck on a zeroed stack. The
// comparison goes by the expected size, not by C string rules, so bytes after an embedded zero
// count too. Expected text must stay below 512 bytes, since the terminator is read at that index.
void expect_rows(const std::vector<format_case>& rows) {
    for (const format_case& row : rows) {
        char buffer[512];
        std::memset(buffer, 0x55, sizeof buffer);
        int length = row.run(buffer, sizeof buffer);
        EXPECT_EQ(length, static_cast<int>(row.expected.size())) << row.format;
        EXPECT_EQ(std::string(buffer, row.expected.size()), row.expected) << row.format;
        EXPECT_EQ(buffer[row.expected.size()], 0) << row.format;
    }
}

// Characters of 1, 2, 3, 4 and 1 UTF-8 bytes; 0xD83D and 0xDE00 are a surrogate pair that forms
// one character.
const char16_t mixed[] = {0x0041, 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0x0042, 0};
// Its characters end after 1, 3 and 6 bytes, so a precision of 2, 4 or 5 falls inside one.
const char16_t three[] = {0x0041, 0x00E9, 0x20AC, 0};
const char16_t pair[] = {0x0041, 0xD83D, 0xDE00, 0x0042, 0};
// A high surrogate without its partner becomes U+FFFD, three bytes, yet its rows expect nothing at
// a precision of 3 and the replacement only at 4. A lone low surrogate fits in 3.
const char16_t lone_high[] = {0xD83D, 0x0042, 0};
const char16_t lone_low[] = {0xDE00, 0x0042, 0};
const char* const no_text = nullptr;
const char16_t* const no_units = nullptr;

// Precision and width count UTF-8 bytes, for `%ls` too: the 6 bytes of `three` in a width of 8 get
// 2 spaces. A null pointer prints (null) only where the precision leaves room for all 6 bytes,
// otherwise nothing. The 0 flag still pads text with spaces. `%c` keeps the low 8 bits, so 0x179
// becomes 0x79, 'y'; `%lc` keeps 16, so 0x12345 becomes U+2345, and it stores nothing for 0.
TEST(formatter, text_conversions) {
    expect_rows({
        ROW("(null)", "%s", no_text),
        ROW("", "%.5s", no_text),
        ROW("(null)", "%.6s", no_text),
        ROW("(null)", "%.9s", no_text),
        ROW("  (null)", "%8s", no_text),
        ROW("(null)", "%ls", no_units),
        ROW("", "%.5ls", no_units),
        ROW("  (null)", "%8ls", no_units),
        ROW("ab", "%s", "ab"),
        ROW("abc", "%.3s", "abcdef"),
        ROW("ab  |", "%-4s|", "ab"),
        ROW("   ab", "%05s", "ab"),
        ROW("  x", "%03c", 'x'),
        ROW("x", "%.0c", 'x'),
        ROW("x", "%.0lc", 'x'),
        ROW("\0", "%c", 0),
        ROW("", "%lc", 0),
        ROW("   ", "%3lc", 0),
        ROW("y", "%c", 0x179),
        ROW("\xE2\x8D\x85", "%lc", 0x12345),
        ROW("\xEF\xBF\xBD", "%lc", 0xD800),
        ROW("z", "%hc", 'z'),
        ROW("z", "%llc", 'z'),
        ROW("ab", "%hs", "ab"),
        ROW("ab", "%lls", "ab"),
        ROW("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
            "B",
            "%ls", mixed),
        ROW("A", "%.1ls", three),
        ROW("A", "%.2ls", three),
        ROW("A\xC3\xA9", "%.3ls", three),
        ROW("A\xC3\xA9", "%.5ls", three),
        ROW("A\xC3\xA9\xE2\x82\xAC", "%.6ls", three),
        ROW("A", "%.4ls", pair),
        ROW("A\xF0\x9F\x98\x80", "%.5ls", pair),
        ROW("\xEF\xBF\xBD"
            "B",
            "%.4ls", lone_high),
        ROW("", "%.3ls", lone_high),
        ROW("\xEF\xBF\xBD", "%.3ls", lone_low),
        ROW("  A\xC3\xA9\xE2\x82\xAC", "%8ls", three),
        ROW("A\xC3\xA9\xE2\x82\xAC  |", "%-8ls|", three),
    });
}

// Values are cut to the length modifier before conversion: 0x1234D678 as `%hd` is 0xD678, 54904 -
// 65536 = -10632, and 0x100 as `%hhu` is 0, which a precision of 0 prints as nothing. An explicit
// precision switches off the 0 flag, so `%05.2d` pads with spaces. `%p` prints at least 8 digits
// unless given a precision, but that default leaves the 0 flag working. The `%lu` row expects a
// 32-bit long.
TEST(formatter, integer_conversions) {
    expect_rows({
        ROW("00001234", "%p", reinterpret_cast<void*>(0x1234)),
        ROW("0x00001234", "%#p", reinterpret_cast<void*>(0x1234)),
        ROW("1234", "%.4p", reinterpret_cast<void*>(0x1234)),
        ROW("000000001234", "%.12p", reinterpret_cast<void*>(0x1234)),
        ROW("0000001234", "%010p", reinterpret_cast<void*>(0x1234)),
        ROW("00000000", "%p", nullptr),
        ROW("", "%.0p", nullptr),
        ROW("00001234", "%+p", reinterpret_cast<void*>(0x1234)),
        ROW("00001234", "% p", reinterpret_cast<void*>(0x1234)),
        ROW("deadbeef", "%llp", reinterpret_cast<void*>(0xDEADBEEF)),
        ROW("0xff", "%#x", 255),
        ROW("0XFF", "%#X", 255),
        ROW("0x0ff", "%#05x", 255),
        ROW("0x0", "%#x", 0),
        ROW("", "%#.0x", 0),
        ROW("010", "%#o", 8),
        ROW("0", "%#o", 0),
        ROW("00010", "%#.5o", 8),
        ROW("0", "%#.0o", 0),
        ROW("0", "%d", 0),
        ROW("", "%.0d", 0),
        ROW("", "%.d", 0),
        ROW("", "%.0u", 0),
        ROW("", "%.0x", 0),
        ROW("     ", "%5.0d", 0),
        ROW("+5", "%+d", 5),
        ROW(" 5", "% d", 5),
        ROW("+5", "%+ d", 5),
        ROW("+5", "% +d", 5),
        ROW("+0005", "%+05d", 5),
        ROW("+005", "%+.3d", 5),
        ROW("5", "%+u", 5),
        ROW("5", "%+x", 5),
        ROW("5", "%#u", 5),
        ROW("-7   ", "%-05d", -7),
        ROW("-7   ", "%0-5d", -7),
        ROW("  -07", "%05.2d", -7),
        ROW(" -007", "%5.3d", -7),
        ROW("3    ", "%*d", -5, 3),
        ROW("7", "%.*d", -2, 7),
        ROW("00042", "%0*.*d", 5, -1, 42),
        ROW("-10632", "%hd", 0x1234D678),
        ROW("-1", "%hhd", 0x1FF),
        ROW("255", "%hhu", 0x1FF),
        ROW("ffff", "%hx", 0xFFFFF),
        ROW("-1", "%ld", -1L),
        ROW("4294967295", "%lu", -1L),
        ROW("-1", "%i", -1),
        ROW("-9223372036854775808", "%lld", INT64_MIN),
        ROW("18446744073709551615", "%llu", UINT64_MAX),
        ROW("1777777777777777777777", "%llo", UINT64_MAX),
        ROW("ffffffffffffffff", "%llx", UINT64_MAX),
        ROW("1 1099511627776 3", "%d %lld %d", 1, 1LL << 40, 3),
        ROW("", "%.0hhu", 0x100),
    });
}

// An unsupported conversion ends the output: the text before it stays, the rest of the format is
// dropped, and the length counts only what was produced. A single '%' at the very end adds
// nothing.
TEST(formatter, text_and_escapes) {
    expect_rows({
        ROW("plain \xC3\xA9 text", "plain \xC3\xA9 text"),
        ROW("abc%def", "abc%%def%"),
        ROW("abc", "abc%zd def", 1),
        ROW("abc", "abc%jd def", 1),
        ROW("abc", "abc%Ld def", 1),
        ROW("abc", "abc%q def", 1),
        ROW("abc", "abc%5%def"),
        ROW("abc", "abc%f", 1),
        ROW("abc", "abc%n", 1),
        ROW("abc", "abc%l%d", 1),
    });
}

// The decimal digits, built without division, against the C library for values around every
// carry of the base-10000 groups and a spread of others.
TEST(formatter, decimal_conversion_agrees_with_the_c_library) {
    std::vector<uint64_t> values = {1,
                                    9,
                                    10,
                                    9999,
                                    10000,
                                    65535,
                                    65536,
                                    99999999,
                                    100000000,
                                    0xFFFFFFFF,
                                    0x100000000,
                                    0xFFFFFFFFFFFF,
                                    0x1000000000000,
                                    9999999999999999999u,
                                    10000000000000000000u,
                                    UINT64_MAX};
    // The bound stops the loop before `p *= 10` can wrap: 10^18 is the last power handled here,
    // and 10^19 stands in the list above.
    for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10) {
        values.push_back(p - 1);
        values.push_back(p);
    }
    for (int bit = 0; bit < 64; ++bit) {
        values.push_back((uint64_t{1} << bit) - 1);
        values.push_back(uint64_t{1} << bit);
    }
    // A fixed seed makes a failure repeatable. Shifting by 0 to 63 bits spreads the values over
    // all lengths, from 20 digits down to one.
    uint64_t x = 0x9E3779B97F4A7C15;
    for (int i = 0; i < 3000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        values.push_back(x >> (i % 64));
    }
    for (uint64_t v : values) {
        char ours[32], theirs[32];
        stub_snprintf(ours, sizeof ours, "%llu", v);
        std::snprintf(theirs, sizeof theirs, "%" PRIu64, v);
        ASSERT_STREQ(ours, theirs);
        // The same bits read as signed, so values from 2^63 up also test the minus sign.
        stub_snprintf(ours, sizeof ours, "%lld", v);
        std::snprintf(theirs, sizeof theirs, "%" PRId64, static_cast<int64_t>(v));
        ASSERT_STREQ(ours, theirs);
    }
}

TEST(formatter, digit_steps_are_exact_over_their_ranges) {
    for (uint32_t v = 0; v < 10000; ++v) {
        char digits[4];
        // The helper takes the end of the field and fills the four bytes before it, with leading
        // zeros and no terminator.
        put_four_digits(digits + 4, v);
        char expected[5];
        std::snprintf(expected, sizeof expected, "%04u", v);
        ASSERT_EQ(std::string(digits, 4), expected);
    }
    // The quotient step around every multiple of 10000 near its bound, and a spread below.
    std::vector<uint32_t> values = {0,          1,          9999,       10000,     1125520955,
                                    1128850000, 1128859999, 1128860000, 1128869998};
    // The step, 102947, shares no factor with 10000, so these nearly 11000 values pass through
    // every four-digit remainder.
    for (uint32_t v = 7; v < 1128869999u - 7919; v += 7919 * 13)
        values.push_back(v);
    for (uint32_t v : values) {
        char digits[4];
        ASSERT_EQ(put_low_four_digits(digits + 4, v), v / 10000) << v;
        char expected[5];
        std::snprintf(expected, sizeof expected, "%04u", v % 10000);
        ASSERT_EQ(std::string(digits, 4), expected) << v;
    }
}

// The text is 2 + 3 + 1 = 6 bytes and needs a size of 7 with its terminator. Eight bytes are
// returned whatever the size, so that writes past it show.
std::string formatted_with_size(uint32_t size, int* length) {
    char buffer[16];
    std::memset(buffer, 0x55, sizeof buffer);
    const char16_t units[] = {0x20AC, 0x0041, 0};
    *length = stub_snprintf(buffer, size, "ab%ls", units);
    return std::string(buffer, 8);
}

// With size 5 there is room for 4 bytes of text. After "ab" the three-byte euro sign does not fit,
// and the 'A' behind it is not moved up into the gap. A zero follows the stored text and another
// goes in the last byte of the size, index 4, while index 3 keeps its 0x55. The returned length
// stays 6 throughout.
TEST(formatter, stores_nothing_at_or_past_the_size_and_never_part_of_a_character) {
    struct row {
        uint32_t size;
        std::string buffer;
    } rows[] = {
        {8, bytes("ab\xE2\x82\xAC"
                  "A\0\x55")},
        {7, bytes("ab\xE2\x82\xAC"
                  "A\0\x55")},
        {6, bytes("ab\xE2\x82\xAC\0\x55\x55")},
        {5, bytes("ab\0\x55\0\x55\x55\x55")},
        {4, bytes("ab\0\0\x55\x55\x55\x55")},
        {1, bytes("\0\x55\x55\x55\x55\x55\x55\x55")},
        {0, bytes("\x55\x55\x55\x55\x55\x55\x55\x55")},
    };
    for (const row& r : rows) {
        int length;
        EXPECT_EQ(formatted_with_size(r.size, &length), r.buffer) << r.size;
        EXPECT_EQ(length, 6) << r.size;
    }

    char buffer[8];
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(stub_snprintf(buffer, 4, "%5d", -42), 5);
    EXPECT_EQ(std::string(buffer, 5), bytes("  -\0\x55"));
}

TEST(formatter, converts_load_options_within_the_byte_count) {
    // As the command line is made: at most n bytes and a terminator, no cut character.
    const char16_t units[] = {u'a', 0x00E9, 0x20AC, 0};
    for (int n = 0; n <= 6; ++n) {
        char buffer[8];
        std::memset(buffer, 0x55, sizeof buffer);
        stub_snprintf(buffer, n + 1, "%.*ls", n, units);
        // The characters end after 1, 3 and 6 bytes, so n = 2 still gives only "a" and n = 5
        // leaves out the euro sign.
        std::string expected = n < 1   ? ""
                               : n < 3 ? "a"
                               : n < 6 ? "a\xC3\xA9"
                                       : "a\xC3\xA9\xE2\x82\xAC";
        EXPECT_EQ(std::string(buffer), expected) << n;
    }
}

} // namespace
