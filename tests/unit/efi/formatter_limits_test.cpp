// Widths and precisions near 2^31, from digits or from '*': the formatter's arithmetic must stay
// defined and the text in the buffer must be what the field rules give. A text longer than the
// result can hold reports INT32_MAX. Built for ARM and, to catch overflow, natively under the
// undefined-behaviour sanitizer.
#include "efi/formatter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

struct limit_case {
    const char* format;
    int length;
    std::string buffer; // the 15 bytes before the terminator of a 16-byte buffer
    std::function<int(char*, uint32_t)> run;
};

#define LIMIT_ROW(length, buffer, format, ...)                                                     \
    limit_case {                                                                                   \
        format, length, buffer, [=](char* b, uint32_t n) {                                         \
            return stub_snprintf(b, n, format __VA_OPT__(, ) __VA_ARGS__);                         \
        }                                                                                          \
    }

const std::string spaces(15, ' ');

TEST(formatter_limits, widths_and_precisions_near_two_to_the_31) {
    const limit_case rows[] = {
        // 0x, then 2147483646 zeros and the digit: 2^31 + 1 bytes.
        LIMIT_ROW(INT_MAX, "0x0000000000000", "%#.2147483647x", 1),
        LIMIT_ROW(INT_MAX, std::string(15, '0'), "%.2147483647d", 7),
        LIMIT_ROW(INT_MAX, "-" + std::string(14, '0'), "%.2147483647d", -7),
        // A width of INT_MIN is a left-justified width of 2^31.
        LIMIT_ROW(INT_MAX, "5" + spaces.substr(1), "%*d", INT_MIN, 5),
        LIMIT_ROW(INT_MAX, "5" + spaces.substr(1), "%0*d", INT_MIN, 5),
        LIMIT_ROW(INT_MAX, "ab" + spaces.substr(2), "%2147483648s", "ab"),
        LIMIT_ROW(INT_MAX, "-3" + spaces.substr(2), "%-2147483648d", -3),
        LIMIT_ROW(INT_MAX, "x" + spaces.substr(1), "%2147483648c", 'x'),
        // The largest width that the result still holds.
        LIMIT_ROW(INT_MAX, spaces, "%2147483647d", 7),
        LIMIT_ROW(INT_MAX, spaces, "%#2147483647x", 1),
        LIMIT_ROW(INT_MAX - 1, spaces, "%2147483646s", "a"),
        // Two fields whose sum passes 2^32.
        LIMIT_ROW(INT_MAX, spaces, "%2147483647d%2147483647d%2147483647d", 1, 2, 3),
        // Digit runs still wrap in 32 bits: 2^32 + 5 is a width of 5.
        LIMIT_ROW(5, "    7", "%4294967301d", 7),
        // A precision of INT_MIN from '*' is no precision.
        LIMIT_ROW(3, "abc", "%.*s", INT_MIN, "abc"),
    };
    for (const limit_case& row : rows) {
        char buffer[17];
        std::memset(buffer, 0x55, sizeof buffer);
        EXPECT_EQ(row.run(buffer, 16), row.length) << row.format;
        size_t stored = row.buffer.size();
        EXPECT_EQ(std::string(buffer, stored), row.buffer) << row.format;
        EXPECT_EQ(buffer[stored], 0) << row.format;
        EXPECT_EQ(buffer[16], 0x55) << row.format;
    }
}

} // namespace
