/*
 * Checks a formatter call against a prediction. check_format_input splits the input into a buffer
 * size, a format and argument bytes; describe then walks the format once, drawing arguments and
 * building the expected text side by side, so both must follow the order in which the formatter
 * consumes arguments. The call runs first with room for the whole text, then with the input's
 * size, and the second run is judged by the first one's length as well as by the model. A mismatch
 * ends in fail, which aborts.
 */
#include "tests/host/efi/formatter_model.h"

#include "tests/host/efi/utf16_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t UNTOUCHED = 0xBE;

const char* const texts[] = {"", "a", "hello", "\xC3\xA9t\xC3\xA9", "a longer piece of text"};
const char16_t utf16_a[] = {u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'B', 0};
// Unpaired surrogates, then units on both sides of the step from two to three UTF-8 bytes (0x07FF,
// 0x0800).
const char16_t utf16_b[] = {0xD83D, u'x', 0xDE00, 0x07FF, 0x0800, 0xFFFF, 0};
const char16_t utf16_c[] = {0xDBFF, 0xDFFF, 0xD800, 0};
const char16_t* const utf16_texts[] = {u"", u"plain", utf16_a, utf16_b, utf16_c};

// What the format describes, built independently of the formatter.
struct model {
    std::string text;
    // Can be shorter than text, since literals and padding do not extend it; a missing entry
    // counts as 0.
    std::vector<uint8_t> multibyte; // at the first byte of a character converted from UTF-16
    std::vector<format_argument> arguments;
    bool comparable = true; // false where this model does not predict the text
};

struct input {
    const uint8_t* data;
    size_t size;
    // Takes up to eight bytes, the first as the highest. A short input gives a smaller value (01
    // 02 gives 0x0102) and a used-up one gives 0, so describe never runs out of values.
    uint64_t next() {
        uint64_t v = 0;
        for (int i = 0; i < 8 && size; ++i, ++data, --size)
            v = v << 8 | *data;
        return v;
    }
};

// Width counts bytes, not characters. Padding on the left is appended before start is taken, so
// the lengths land on the field's own bytes; resize first brings multibyte up to the current text.
void pad_text(model& m, const std::string& field, int64_t width, bool left,
              const std::vector<uint8_t>& lengths) {
    int64_t pad = width - static_cast<int64_t>(field.size());
    if (!left && pad > 0) m.text.append(pad, ' ');
    size_t start = m.text.size();
    m.text += field;
    m.multibyte.resize(m.text.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i)
        m.multibyte[start + i] = lengths[i];
    if (left && pad > 0) m.text.append(pad, ' ');
}

void pad_utf16(model& m, const char16_t* units, uint64_t limit, int64_t width, bool left) {
    utf8_text field = utf8_of_utf16(units, limit);
    pad_text(m, field.bytes, width, left, field.lengths);
}

// Walks the format as the formatter must, choosing each argument. False when the format needs
// more arguments than max_arguments or holds a digit run too long to bound the text.
bool describe(const std::string& format, input& in, model& m, size_t max_arguments) {
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            m.text += format[i++];
            continue;
        }
        // Just a '%' directly after the first is a literal; in "%-%" the second one reaches the
        // switch as an unsupported conversion.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            m.text += '%';
            i += 2;
            continue;
        }
        ++i;
        bool left = false, plus = false, space = false, alternate = false, zero = false;
        for (;; ++i) {
            char c = i < format.size() ? format[i] : 0;
            if (c == '-')
                left = true;
            else if (c == '+')
                plus = true;
            else if (c == ' ')
                space = true;
            else if (c == '#')
                alternate = true;
            else if (c == '0')
                zero = true;
            else
                break;
        }
        auto number = [&](int64_t* value) {
            // Values run from -40 to 40, so negative widths and precisions occur too. The argument
            // is recorded here, ahead of the converted value, because the formatter takes it
            // first.
            if (i < format.size() && format[i] == '*') {
                ++i;
                *value = static_cast<int64_t>(in.next() % 81) - 40;
                m.arguments.push_back({static_cast<uint64_t>(*value), false});
                return true;
            }
            size_t digits = 0;
            *value = 0;
            // Digits past the third are skipped without being added, which keeps the value at 999
            // or less; the false return then drops the input. No digits at all give 0, as in
            // "%.d".
            for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i, ++digits)
                if (digits < 3) *value = *value * 10 + (format[i] - '0');
            return digits <= 3;
        };
        int64_t width, precision = -1;
        if (!number(&width)) return false;
        if (width < 0) {
            left = true;
            width = -width;
        }
        bool has_precision = false;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!number(&precision)) return false;
            has_precision = precision >= 0;
            // A negative '*' precision counts as none given, so it does not switch off zero
            // padding.
            if (!has_precision) precision = -1;
        }
        int qualifier = 0; // 'h', 'H' (hh), 'l', 'L' (ll)
        if (i < format.size() && (format[i] == 'h' || format[i] == 'l')) {
            bool twice = i + 1 < format.size() && format[i + 1] == format[i];
            qualifier = format[i] == 'h' ? (twice ? 'H' : 'h') : (twice ? 'L' : 'l');
            i += twice ? 2 : 1;
        }
        char conversion = i < format.size() ? format[i++] : 0;
        // Checked after both possible '*' arguments are recorded and before the value joins them,
        // so a description that returns true holds at most max_arguments.
        if (m.arguments.size() >= max_arguments) return false;
        uint64_t raw = in.next();
        std::vector<uint8_t> none;
        switch (conversion) {
        case 'c':
            m.arguments.push_back({raw, false});
            if (qualifier == 'l') {
                char16_t unit[2] = {static_cast<char16_t>(raw), 0};
                pad_utf16(m, unit, 0x7FFFFFFF, width, left);
            } else {
                // The low byte may be 0, which puts a NUL inside the text; the comparisons
                // therefore go by length, not by terminator.
                pad_text(m, std::string(1, static_cast<char>(raw)), width, left, none);
            }
            break;
        case 's': {
            // Tested before the qualifier, so %s and %ls share the null case. A used-up input
            // gives raw 0 and so null.
            bool null = raw % 7 == 0;
            if (null) {
                m.arguments.push_back({0, false});
                std::string field = (precision < 0 || precision >= 6) ? "(null)" : "";
                pad_text(m, field, width, left, none);
            } else if (qualifier == 'l') {
                const char16_t* units = utf16_texts[raw % 5];
                m.arguments.push_back({reinterpret_cast<uintptr_t>(units), false});
                pad_utf16(m, units, precision < 0 ? 0x7FFFFFFF : precision, width, left);
            } else {
                const char* text = texts[raw % 5];
                m.arguments.push_back({reinterpret_cast<uintptr_t>(text), false});
                std::string field = text;
                // The cut is by bytes and may split a UTF-8 character: precision 1 leaves just C3
                // of the fourth text.
                if (precision >= 0 && field.size() > static_cast<size_t>(precision))
                    field.resize(precision);
                pad_text(m, field, width, left, none);
            }
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p': {
            m.arguments.push_back({raw, conversion != 'p' && qualifier == 'L'});
            bool is_signed = conversion == 'd' || conversion == 'i';
            // Narrows raw to the size the qualifier names, then widens it to 64 bits, with the
            // sign for d and i: 0x1FF becomes -1 under %hhd and 255 under %hhu. With ll, raw stays
            // whole.
            uint64_t value = raw;
            if (conversion == 'p' || qualifier == 0 || qualifier == 'l')
                value = is_signed
                            ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(raw)))
                            : static_cast<uint32_t>(raw);
            else if (qualifier == 'h')
                value = is_signed
                            ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(raw)))
                            : static_cast<uint16_t>(raw);
            else if (qualifier == 'H')
                value = is_signed
                            ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(raw)))
                            : static_cast<uint8_t>(raw);
            char letter = conversion == 'p' ? 'x' : conversion == 'i' ? 'd' : conversion;
            bool hex = letter == 'x' || letter == 'X';
            // This skips the length and text comparisons for the whole format; the checks for the
            // terminator and stray stores still run.
            if (alternate && hex && value == 0) m.comparable = false; // the library drops 0x
            int64_t digits_precision = precision;
            bool zero_pad = zero && !left && !has_precision;
            if (conversion == 'p' && !has_precision) {
                // At least 8 digits, and zeros to the width when zero-padded.
                digits_precision = 8;
                // For "%#020p" the precision is 18, which together with "0x" fills the width of
                // 20.
                if (zero_pad) digits_precision = std::max<int64_t>(8, width - (alternate ? 2 : 0));
                zero_pad = false;
            }
            std::string library_format = "%";
            if (left) library_format += '-';
            if (plus && is_signed) library_format += '+';
            if (space && is_signed) library_format += ' ';
            if (alternate) library_format += '#';
            if (zero_pad) library_format += '0';
            library_format += std::to_string(width);
            if (digits_precision >= 0) library_format += "." + std::to_string(digits_precision);
            library_format += "ll";
            library_format += letter;
            // Width and precision are at most 999, so the field fits even with a sign or prefix.
            char field[2048];
            std::snprintf(field, sizeof field, library_format.c_str(),
                          static_cast<unsigned long long>(value));
            pad_text(m, field, 0, false, none);
            break;
        }
        default:
            return true; // an unsupported conversion ends the text
        }
    }
    return true;
}

void fail(const char* what, const std::string& format) {
    std::fprintf(stderr, "formatter: %s for the format \"%s\"\n", what, format.c_str());
    std::abort();
}

} // namespace

void check_format_input(const uint8_t* data, size_t size, format_call call, size_t max_arguments) {
    if (size < 2) return;
    uint32_t buffer_size = data[0] % 48;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t nul = rest.find('\0');
    std::string format = rest.substr(0, std::min(nul, size_t{200}));
    input in = {data + 1 + format.size(), size - 1 - format.size()};

    model m;
    if (!describe(format, in, m, max_arguments)) return;

    // The whole text, in a buffer just large enough.
    std::vector<char> whole(m.text.size() + 1, static_cast<char>(UNTOUCHED));
    int length =
        call(whole.data(), static_cast<uint32_t>(whole.size()), format.c_str(), m.arguments);
    // Where the text is not comparable, length may lie beyond the block; the clamp then looks at
    // its last byte. A negative length converts to a huge size_t and is clamped too.
    if (whole[std::min<size_t>(length, whole.size() - 1)] != 0)
        fail("no terminator after the whole text", format);
    if (m.comparable) {
        if (length != static_cast<int>(m.text.size())) fail("wrong length", format);
        if (std::memcmp(whole.data(), m.text.data(), m.text.size()) != 0)
            fail("wrong text", format);
    }

    // The same text cut by a small buffer: an exact heap block, so that any store past it is seen.
    uint8_t* small = static_cast<uint8_t*>(std::malloc(buffer_size ? buffer_size : 1));
    // Size 0 still gets one byte, which must stay untouched: nothing may be stored, not even a
    // terminator.
    std::memset(small, UNTOUCHED, buffer_size ? buffer_size : 1);
    int cut_length = call(reinterpret_cast<char*>(small), buffer_size, format.c_str(), m.arguments);
    if (cut_length != length) fail("length depends on the size", format);
    if (buffer_size == 0) {
        if (small[0] != UNTOUCHED) fail("stored with size 0", format);
    } else {
        uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(length), buffer_size - 1);
        if (small[end] != 0) fail("no terminator", format);
        for (uint32_t i = end + 1; i < buffer_size; ++i)
            if (small[i] != UNTOUCHED) fail("stored after the terminator", format);
        if (m.comparable) {
            for (uint32_t i = 0; i < end; ++i) {
                uint8_t n = i < m.multibyte.size() ? m.multibyte[i] : 0;
                // The character needs its n bytes plus one for a terminator. With a buffer of 5, a
                // three-byte character at 2 does not fit (2 + 3 >= 5): byte 2 must be 0, byte 3
                // untouched, and byte 4 holds the final terminator.
                if (n && i + n >= buffer_size) { // a character that does not fit: a 0 instead
                    if (small[i] != 0) fail("part of a character stored", format);
                    for (uint32_t j = i + 1; j < end; ++j)
                        if (small[j] != UNTOUCHED) fail("stored after a cut character", format);
                    break;
                }
                if (small[i] != static_cast<uint8_t>(m.text[i])) fail("wrong cut text", format);
            }
        }
    }
    std::free(small);
}
