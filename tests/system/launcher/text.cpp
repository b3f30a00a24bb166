/*
 * Converts ASCII and UTF-8 text to UTF-16. Both UTF-8 functions step through the text with decode,
 * so the unit count from utf16_units matches what utf8_to_utf16 writes; call it first to size the
 * buffer.
 */
#include "tests/system/launcher/text.h"

namespace launcher {
namespace {

// The code point that starts at text and its length in bytes; a malformed
// sequence is its first byte alone.
uint32_t decode(const uint8_t* text, uint32_t* length) {
    uint8_t first = text[0];
    // Bytes 0x80 to 0xC1 cannot start a sequence and get no continuation bytes.
    uint32_t extra = first >= 0xF0 && first < 0xF8 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 ? 1 : 0;
    if (first >= 0xF8) extra = 0;
    uint32_t code = extra == 3 ? first & 0x07 : extra == 2 ? first & 0x0F : first & 0x1F;
    for (uint32_t i = 1; i <= extra; ++i) {
        // The terminating zero fails this test too, so a cut-off sequence never reads past the end
        // of the text.
        if ((text[i] & 0xC0) != 0x80) {
            extra = 0;
            break;
        }
        code = code << 6 | (text[i] & 0x3F);
    }
    if (extra == 0 || code > 0x10FFFF) {
        *length = 1;
        return first;
    }
    *length = extra + 1;
    return code;
}

} // namespace

bool ascii_to_utf16(const char* text, CHAR16* out, uint32_t capacity) {
    for (uint32_t i = 0; i < capacity; ++i) {
        uint8_t c = uint8_t(text[i]);
        if (c > 0x7F) return false;
        out[i] = c;
        if (c == 0) return true;
    }
    return false;
}

uint32_t utf16_units(const char* text) {
    auto* p = reinterpret_cast<const uint8_t*>(text);
    uint32_t units = 1;
    while (*p) {
        uint32_t length;
        units += decode(p, &length) > 0xFFFF ? 2 : 1;
        p += length;
    }
    return units;
}

void utf8_to_utf16(const char* text, CHAR16* out) {
    auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        uint32_t length;
        uint32_t code = decode(p, &length);
        p += length;
        if (code > 0xFFFF) {
            // U+1F600 leaves 0xF600: the upper ten bits give 0xD83D, the lower ten 0xDE00.
            code -= 0x10000;
            *out++ = CHAR16(0xD800 | code >> 10);
            *out++ = CHAR16(0xDC00 | (code & 0x3FF));
        } else {
            *out++ = CHAR16(code);
        }
    }
    *out = 0;
}

} // namespace launcher
