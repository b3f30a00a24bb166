/*
 * Turns a comma-separated option text into framebuffer_request. Each item is offered to the mode,
 * resolution and keyword parsers in turn, and one that none accepts is skipped up to its comma. A
 * parser stores its settings and moves the position only after ends_item has confirmed that the
 * whole item matched, so a refusal leaves both untouched for the next parser. Later items
 * overwrite the fields they set.
 */
#include "efi/framebuffer_option.h"

#include "lib/char_class.h"
#include "lib/number_parse.h"
#include "lib/string.h"

framebuffer_settings framebuffer_request = {};

namespace {

// The cast keeps the table index from being negative where char is signed.
bool is_digit(char c) {
    return char_class_table[static_cast<uint8_t>(c)] & CHAR_DIGIT;
}

// An item ends at the terminator or at a comma, which is consumed.
bool ends_item(const char* p, const char** next) {
    if (*p != 0 && *p != ',') return false;
    *next = *p ? p + 1 : p;
    return true;
}

bool parse_mode_item(const char* p, const char** next) {
    if (!has_prefix(p, "mode=")) return false;
    const char* end;
    uint32_t mode = static_cast<uint32_t>(parse_unsigned(p + 5, &end, 0));
    if (!ends_item(end, next)) return false;
    framebuffer_request.kind = FRAMEBUFFER_MODE_NUMBER;
    framebuffer_request.mode_or_width = mode;
    return true;
}

// width "x" height, optionally followed by "-rgb", "-bgr" or "-" and a depth.
bool parse_resolution_item(const char* p, const char** next) {
    if (!is_digit(*p)) return false;
    const char* end;
    uint32_t width = static_cast<uint32_t>(parse_unsigned(p, &end, 10));
    // A digit must follow the 'x', so "800x" is refused before a height is parsed.
    if (end[0] != 'x' || !is_digit(end[1])) return false;
    uint32_t height = static_cast<uint32_t>(parse_unsigned(end + 1, &end, 10));
    int32_t pixel_format = -1;
    uint8_t depth = 0;
    if (*end == '-') {
        ++end;
        if (has_prefix(end, "rgb")) {
            pixel_format = 0;
            end += 3;
        } else if (has_prefix(end, "bgr")) {
            pixel_format = 1;
            end += 3;
        } else if (is_digit(*end)) {
            // In "1024x768-32" the text after the dash starts with a digit, so depth becomes 32
            // and pixel_format stays -1.
            depth = static_cast<uint8_t>(parse_unsigned(end, &end, 10));
        } else {
            return false;
        }
    }
    if (!ends_item(end, next)) return false;
    framebuffer_request.kind = FRAMEBUFFER_RESOLUTION;
    framebuffer_request.mode_or_width = width;
    framebuffer_request.height = height;
    framebuffer_request.pixel_format = pixel_format;
    framebuffer_request.depth = depth;
    return true;
}

bool parse_keyword_item(const char* p, const char* keyword, uint32_t kind, const char** next) {
    // The ends_item test refuses longer words: "automatic" starts with "auto" but goes on with
    // 'm'.
    if (!has_prefix(p, keyword) || !ends_item(p + strlen(keyword), next)) return false;
    framebuffer_request.kind = kind;
    return true;
}

} // namespace

void parse_framebuffer_option(const char* text) {
    const char* p = text;
    while (*p) {
        if (parse_mode_item(p, &p) || parse_resolution_item(p, &p) ||
            parse_keyword_item(p, "auto", FRAMEBUFFER_AUTO, &p) ||
            parse_keyword_item(p, "list", FRAMEBUFFER_LIST, &p))
            continue;
        while (*p && *p != ',')
            ++p;
        // Steps over the comma; at the terminator p stays put, which ends the outer loop.
        if (*p) ++p;
    }
}

// strncmp stops at the first difference, so a text shorter than the prefix is not read past its
// terminator.
int has_prefix(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}
