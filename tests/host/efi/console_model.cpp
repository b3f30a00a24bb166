/*
 * Predicts what a log call prints and returns. stub_log decides from the format's first bytes
 * whether the message appears, expands and cuts the text, and hands the pieces to console_chunks,
 * which decodes one character at a time with sequence_length and units_of. No state is kept
 * between calls.
 */
#include "tests/host/efi/console_model.h"

namespace model {

namespace {

constexpr size_t MESSAGE_ROOM = 255; // bytes of text in the message buffer

// Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end of
// the text fails the range checks by itself.
uint8_t byte_at(const std::string& text, size_t i) {
    return i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

bool in(uint8_t b, uint8_t low, uint8_t high) {
    return b >= low && b <= high;
}

// The length of the well-formed UTF-8 sequence at i (the table of well-formed byte sequences of
// the Unicode standard), or 0 when there is none.
size_t sequence_length(const std::string& text, size_t i) {
    uint8_t b0 = byte_at(text, i), b1 = byte_at(text, i + 1);
    auto tail = [&](size_t from, size_t count) {
        for (size_t k = from; k < from + count; ++k)
            if (!in(byte_at(text, i + k), 0x80, 0xBF)) return false;
        return true;
    };
    if (in(b0, 0xC2, 0xDF)) return tail(1, 1) ? 2 : 0;
    // The narrower second-byte ranges refuse overlong forms (E0, F0), surrogates (ED) and values
    // above U+10FFFF (F4).
    if (b0 == 0xE0) return in(b1, 0xA0, 0xBF) && tail(2, 1) ? 3 : 0;
    if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) return tail(1, 2) ? 3 : 0;
    if (b0 == 0xED) return in(b1, 0x80, 0x9F) && tail(2, 1) ? 3 : 0;
    if (b0 == 0xF0) return in(b1, 0x90, 0xBF) && tail(2, 2) ? 4 : 0;
    if (in(b0, 0xF1, 0xF3)) return tail(1, 3) ? 4 : 0;
    if (b0 == 0xF4) return in(b1, 0x80, 0x8F) && tail(2, 2) ? 4 : 0;
    // ASCII ends here too: the caller emits the byte as the unit of its value, which equals
    // decoding it.
    return 0;
}

std::u16string units_of(const std::string& text, size_t i, size_t length) {
    static const uint8_t payload[] = {0, 0, 0x1F, 0x0F, 0x07};
    uint32_t cp = byte_at(text, i) & payload[length];
    for (size_t k = 1; k < length; ++k)
        cp = cp << 6 | (byte_at(text, i + k) & 0x3F);
    if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
    // F0 9F 98 80 gives cp 0x1F600, hence D83D and DE00. The low half needs no subtraction, as the
    // low ten bits of 0x10000 are clear.
    return {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

// The text with "%%" as "%" and "%s" as the argument.
std::string expand(const std::string& format, const std::string& argument) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
        } else {
            out += format[i + 1] == 's' ? argument : "%";
            ++i;
        }
    }
    return out;
}

} // namespace

std::vector<std::u16string> console_chunks(const std::string& text) {
    std::vector<std::u16string> chunks;
    std::u16string pending;
    for (size_t i = 0; i < text.size();) {
        size_t length = sequence_length(text, i);
        if (text[i] == '\n') pending += u'\r';
        if (length) {
            pending += units_of(text, i, length);
            i += length;
        } else {
            pending += static_cast<char16_t>(byte_at(text, i));
            ++i;
        }
        // Tested after whole characters, so a surrogate pair or CR LF is never split: at 125
        // units, either makes a chunk of 127.
        if (pending.size() > 125 || i == text.size()) {
            chunks.push_back(pending);
            pending.clear();
        }
    }
    return chunks;
}

logged stub_log(const std::string& format, const std::string& argument, int32_t log_level) {
    logged out = {{}, 0};
    uint8_t b0 = byte_at(format, 0), b1 = byte_at(format, 1);
    bool marker = b0 == 0x01 && (in(b1, '0', '7') || b1 == 'c');
    bool levelled = marker && b1 != 'c';
    // A level '3' message prints from log level 4 up; one without a level prints unless log_level
    // is negative.
    if (levelled ? log_level <= b1 - '0' : log_level < 0) return out;
    if (levelled) out.chunks = console_chunks("EFI stub: ");
    std::string text = expand(format.substr(marker ? 2 : 0), argument);
    // The cut counts bytes and can fall inside a character, whose leading bytes then come out as
    // one unit each. The prefix counts neither towards the limit nor in the result.
    for (auto& chunk : console_chunks(text.substr(0, MESSAGE_ROOM)))
        out.chunks.push_back(chunk);
    if (text.size() <= MESSAGE_ROOM) {
        out.result = static_cast<int>(text.size());
        return out;
    }
    for (auto& chunk : console_chunks("[Message truncated]\n"))
        out.chunks.push_back(chunk);
    out.result = -1;
    return out;
}

} // namespace model
