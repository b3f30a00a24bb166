/*
 * Runs the parsers for single numbers, number lists and sizes over tables of texts, and checks
 * both what they store and how far they advance. The distance consumed matters as much as the
 * value, because a caller continues from there. Filler values in and around the outputs show when
 * a parser wrote too little or too much.
 */
#include "efi/value_parsers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(parse_int_item, reads_one_number_and_what_follows_it) {
    // A comma is consumed together with its number, a range hyphen is not: "0x10,rest" advances 5
    // characters, "-7-" only 2. Text without a number still stores 0, and 4294967297, which is
    // 2^32 + 1, wraps to 1.
    struct row {
        std::string text;
        int result;
        int32_t value;
        size_t consumed;
    } rows[] = {
        {"0x10,rest", INT_ITEM_COMMA, 16, 5},
        {"010", INT_ITEM_LAST, 8, 3},
        {"-7-", INT_ITEM_RANGE, -7, 2},
        {"-", INT_ITEM_NONE, 0, 1},
        {"abc", INT_ITEM_NONE, 0, 0},
        {"12 x", INT_ITEM_LAST, 12, 2},
        {"-2147483648", INT_ITEM_LAST, INT32_MIN, 11},
        {"4294967297", INT_ITEM_LAST, 1, 10},
    };
    for (const row& r : rows) {
        const char* cursor = r.text.c_str();
        // No row expects 99, so a row whose value is left unwritten fails.
        int32_t value = 99;
        EXPECT_EQ(parse_int_item(&cursor, &value), r.result) << r.text;
        EXPECT_EQ(value, r.value) << r.text;
        EXPECT_EQ(cursor - r.text.c_str(), static_cast<ptrdiff_t>(r.consumed)) << r.text;
    }
}

TEST(parse_int_item, writes_nothing_without_text) {
    const char* cursor = nullptr;
    int32_t value = 99;
    EXPECT_EQ(parse_int_item(&cursor, &value), INT_ITEM_NONE);
    const char* empty = "";
    cursor = empty;
    EXPECT_EQ(parse_int_item(&cursor, &value), INT_ITEM_NONE);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(cursor, empty);
    // A null value pointer is accepted, and the item is still classified.
    cursor = "5";
    EXPECT_EQ(parse_int_item(&cursor, nullptr), INT_ITEM_LAST);
}

TEST(parse_int_list, fills_values_and_counts_ranges_by_their_span) {
    struct row {
        std::string text;
        int32_t capacity;
        // Element 0 is the count and the values follow it, so "1-3,5" gives 4, then 1, 2, 3, 5.
        // When a range does not fit, the count still grows by its span: "1-100" with capacity 4
        // stores three values but counts 100 - 1 = 99.
        std::vector<int32_t> expected; // elements from 0 on
        size_t consumed;
    } rows[] = {
        {"1-3,5", 10, {4, 1, 2, 3, 5}, 5}, {"1-3,5", 0, {4}, 5},
        {"1,2,3", 3, {2, 1, 2}, 4},        {"5-2", 10, {0, 5}, 2},
        {"4-4,9", 10, {2, 4, 9}, 5},       {"1-3-5", 10, {5, 1, 2, 3, 4, 5}, 5},
        {"2-4", 3, {2, 2, 3}, 2},          {"1-100", 4, {99, 1, 2, 3}, 2},
        {"1,,2", 10, {1, 1, 0}, 2},        {"7", 1, {0}, 0},
        {"-3--1", 10, {3, -3, -2, -1}, 5},
    };
    for (const row& r : rows) {
        // The count is written even at capacity 0, so there is at least one usable element, with
        // two guards of 77 behind it.
        std::vector<int32_t> array(std::max(r.capacity, 1) + 2, 77);
        const char* end = parse_int_list(r.text.c_str(), r.capacity, array.data());
        EXPECT_EQ(end - r.text.c_str(), static_cast<ptrdiff_t>(r.consumed)) << r.text;
        EXPECT_EQ(std::vector<int32_t>(array.begin(), array.begin() + r.expected.size()),
                  r.expected)
            << r.text;
        for (size_t i = std::max(r.capacity, 1); i < array.size(); ++i)
            EXPECT_EQ(array[i], 77) << r.text << ": written past the capacity at " << i;
    }
}

TEST(parse_int_list, never_writes_outside_the_array_whatever_the_spans) {
    // Spans that add up past 2^31 must not bring the position back into or before the array.
    std::string text = "-1-2147483647,-1-2147483647,5";
    std::vector<int32_t> guarded(3 + 2, 77);
    // The parser gets elements 1 to 3, leaving a guard on either side. The count in element 1 is
    // not compared: each range spans 2^31, one more than int32_t can hold.
    parse_int_list(text.c_str(), 3, guarded.data() + 1);
    EXPECT_EQ(guarded[0], 77);
    EXPECT_EQ(guarded[4], 77);
    EXPECT_EQ(guarded[2], -1);
    EXPECT_EQ(guarded[3], 0);
}

TEST(parse_size_with_suffix, scales_by_powers_of_1024) {
    // E is a digit after 0x but a suffix after a decimal number, so "0x1E" is 30 and "1e" is 2^60.
    // "08K" stops at the 8, which is not octal, and never reaches its suffix. 2^34 with G is 2^64,
    // which wraps to 0.
    struct row {
        std::string text;
        uint64_t value;
        size_t consumed;
    } rows[] = {
        {"64K", 65536, 3},     {"2m", 2097152, 2},      {"1G", 1073741824, 2},
        {"3t", 3ull << 40, 2}, {"1P", 1ull << 50, 2},   {"0x10M", 16777216, 5},
        {"5X", 5, 1},          {"1e", 1ull << 60, 2},   {"0x1E", 30, 4},
        {"08K", 0, 1},         {"17179869184G", 0, 12}, {"", 0, 0},
    };
    for (const row& r : rows) {
        const char* end = nullptr;
        EXPECT_EQ(parse_size_with_suffix(r.text.c_str(), &end), r.value) << r.text;
        EXPECT_EQ(end - r.text.c_str(), static_cast<ptrdiff_t>(r.consumed)) << r.text;
    }
    EXPECT_EQ(parse_size_with_suffix("4k", nullptr), 4096u);
}

} // namespace
