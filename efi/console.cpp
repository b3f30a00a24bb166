#include "efi/console.h"

#include "efi/formatter.h"
#include "efi/shared_state.h"

namespace {

constexpr uint32_t CHUNK_UNITS = 130;
constexpr uint32_t CHUNK_FLUSH_AFTER = 125; // a character adds at most two units
constexpr uint32_t MESSAGE_SIZE = 256;

// The code point of the k-byte sequence at text when it is valid UTF-8 (no overlong form, no
// surrogate, nothing above 0x10FFFF), else -1. A NUL fails the continuation test, so nothing
// past the end of the text is read.
int32_t decode_utf8(const uint8_t* text, uint32_t k) {
    uint32_t cp = text[0] & (0xFF >> (k + 1));
    for (uint32_t i = 1; i < k; ++i) {
        if ((text[i] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    if (k != 1 + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000)) return -1;
    return static_cast<int32_t>(cp);
}

} // namespace

EFI_STATUS console_write_utf16(const CHAR16* text) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_out = system_table->ConOut;
    return con_out->OutputString(con_out, text);
}

void console_write_utf8(const char* text) {
    CHAR16 chunk[CHUNK_UNITS];
    uint32_t n = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        uint8_t b = *p;
        if (b == 0x0A) chunk[n++] = 0x0D;
        uint32_t k = __builtin_clz(~(static_cast<uint32_t>(b) << 24)); // leading one bits
        int32_t cp = (k >= 2 && k <= 4) ? decode_utf8(p, k) : -1;
        if (cp < 0) {
            chunk[n++] = b;
            p += 1;
        } else if (cp < 0x10000) {
            chunk[n++] = static_cast<CHAR16>(cp);
            p += k;
        } else {
            chunk[n++] = static_cast<CHAR16>(0xD800 + ((cp - 0x10000) >> 10));
            chunk[n++] = static_cast<CHAR16>(0xDC00 + (cp & 0x3FF));
            p += k;
        }
        // Only after a whole character, so that neither CR LF nor a surrogate pair is split.
        if (n > CHUNK_FLUSH_AFTER || *p == 0) {
            chunk[n] = 0;
            console_write_utf16(chunk);
            n = 0;
        }
    }
}

int stub_log(console_message format, ...) {
    int32_t level = log_level;
    const char* text = format;
    if (text[0] == 0x01 && text[1] >= '0' && text[1] <= '7') {
        if (level <= text[1] - '0') return 0;
        console_write_utf8("EFI stub: ");
        text += 2;
    } else {
        if (level < 0) return 0;
        if (text[0] == 0x01 && text[1] == 'c') text += 2;
    }

    char message[MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    int length = stub_vsnprintf(message, MESSAGE_SIZE, text, args);
    va_end(args);
    console_write_utf8(message);
    if (static_cast<uint32_t>(length) < MESSAGE_SIZE) return length;
    console_write_utf8("[Message truncated]\n");
    return -1;
}
