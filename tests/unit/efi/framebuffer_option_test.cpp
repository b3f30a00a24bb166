/*
 * Runs option strings through the parser and compares the global `framebuffer_request` it writes
 * with the expected fields. Each row starts from the same odd values, so a field that an item
 * should leave alone is seen to survive.
 */
#include "efi/framebuffer_option.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct request {
    uint32_t kind, mode_or_width, height;
    int32_t pixel_format;
    uint8_t depth;
    bool operator==(const request&) const = default;
};

// Lets a failed comparison print its fields; the unary plus makes the 8-bit depth print as a
// number, not a character.
std::ostream& operator<<(std::ostream& out, const request& r) {
    return out << "kind " << r.kind << " mode/width " << r.mode_or_width << " height " << r.height
               << " format " << r.pixel_format << " depth " << +r.depth;
}

request current() {
    const framebuffer_settings& f = framebuffer_request;
    return {f.kind, f.mode_or_width, f.height, f.pixel_format, f.depth};
}

TEST(parse_framebuffer_option, items_set_the_request_and_the_last_valid_one_wins) {
    // Every field starts as an earlier option left it, so that skipped items show.
    const framebuffer_settings before = {9, 11, 22, 5, 33};
    const request unchanged = {9, 11, 22, 5, 33};
    // A mode item changes only the kind and the number, while a resolution item also resets format
    // to -1 and depth to 0 unless it names them. Numbers wrap to their field: 4294967297 is 2^32 +
    // 1, so 1, and depth 264 is 256 + 8, so 8. A leading 0 means octal, which makes 08 invalid.
    struct row {
        std::string text;
        request expected;
    } rows[] = {
        {"1024x768", {2, 1024, 768, -1, 0}},
        {"800x600-bgr", {2, 800, 600, 1, 0}},
        {"800x600-rgb", {2, 800, 600, 0, 0}},
        {"1920x1080-32", {2, 1920, 1080, -1, 32}},
        {"mode=0x1f", {1, 31, 22, 5, 33}},
        {"mode=2,list", {4, 2, 22, 5, 33}},
        {"foo,auto", {3, 11, 22, 5, 33}},
        {"", unchanged},
        {"mode=", {1, 0, 22, 5, 33}},
        {"mode=,", {1, 0, 22, 5, 33}},
        {"mode=010", {1, 8, 22, 5, 33}},
        {"mode=08", unchanged},
        {"mode=3x", unchanged},
        {"mode=4294967297", {1, 1, 22, 5, 33}},
        {"1024x768-0", {2, 1024, 768, -1, 0}},
        {"1024x768-264", {2, 1024, 768, -1, 8}},
        {"1024X768", unchanged},
        {"1024x", unchanged},
        {"1024x768-", unchanged},
        {"1024x768-RGB", unchanged},
        {"1024x768-rgb32", unchanged},
        {"x768", unchanged},
        {"0x600", {2, 0, 600, -1, 0}},
        {"1024x768 ", unchanged},
        {" auto", unchanged},
        {"1024x768-32,800x600", {2, 800, 600, -1, 0}},
        {"auto,", {3, 11, 22, 5, 33}},
        {"800x600,,list", {4, 800, 600, -1, 0}},
        {"autox", unchanged},
        {"lists", unchanged},
        {"Auto,LIST", unchanged},
        {"list,bad,1x2-3", {2, 1, 2, -1, 3}},
    };
    for (const row& r : rows) {
        framebuffer_request = before;
        parse_framebuffer_option(r.text.c_str());
        EXPECT_EQ(current(), r.expected) << r.text;
    }
    // The request is a global, so the last row's values would otherwise outlive this test.
    framebuffer_request = {};
}

TEST(has_prefix, compares_every_byte_of_the_prefix) {
    EXPECT_EQ(has_prefix("mode=1", "mode="), 1);
    EXPECT_EQ(has_prefix("mode", "mode="), 0);
    EXPECT_EQ(has_prefix("Mode=1", "mode="), 0);
    EXPECT_EQ(has_prefix("anything", ""), 1);
}

} // namespace
