#include "efi/formatter.h"

#include "lib/string.h"

namespace {

enum : uint32_t {
    ZERO_PAD = 0x01,
    SIGNED = 0x02,
    PLUS = 0x04,
    SPACE = 0x08,
    LEFT = 0x10,
    LOWER = 0x20,
    ALTERNATE = 0x40,
    UTF16 = 0x80,
};

enum qualifier { NONE, H, HH, L, LL };

const char hex_digits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// 22 digits hold the largest 64-bit value in octal.
constexpr int SCRATCH_SIZE = 22;
constexpr uint32_t NO_LIMIT = 0x7FFFFFFF;

// The position counts every byte of the text, stored or not. Widths and precisions reach
// 2^31 and a format may hold many of them, so it is 64 bits wide.
struct output {
    char* buffer;
    uint32_t size;
    uint64_t pos;

    void put(char c) {
        if (pos < size) buffer[pos] = c;
        ++pos;
    }
    // Padding past the buffer's end is only counted, not walked byte by byte.
    void repeat(char c, int64_t count) {
        for (; count > 0 && pos < size; --count)
            put(c);
        if (count > 0) pos += static_cast<uint64_t>(count);
    }
};

struct conversion_state {
    uint32_t flags;
    int64_t width;     // the absolute value of a 32-bit width: up to 2^31
    int32_t precision; // -1: none
    qualifier length;
};

int32_t read_format_int(const char** format, va_list* args) {
    const char* f = *format;
    if (*f == '*') {
        *format = f + 1;
        return va_arg(*args, int32_t);
    }
    uint32_t value = 0;
    for (; *f >= '0' && *f <= '9'; ++f)
        value = value * 10 + (*f - '0');
    *format = f;
    return static_cast<int32_t>(value);
}

// One UTF-16 character: its UTF-8 length and how many units it takes.
struct utf16_char {
    uint32_t bytes;
    uint32_t units;
    uint32_t code_point;
};

utf16_char decode_utf16(const char16_t* s) {
    uint32_t u = s[0];
    if (u < 0x80) return {1, 1, u};
    if (u < 0x800) return {2, 1, u};
    if ((u & 0xFC00) == 0xDC00) return {3, 1, 0xFFFD};
    if ((u & 0xFC00) != 0xD800) return {3, 1, u};
    uint32_t next = s[1];
    if ((next & 0xFC00) != 0xDC00) return {3, 1, 0xFFFD};
    return {4, 2, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00)};
}

// The byte length of the whole characters of text that fit in limit bytes. Nothing past the
// limit is read: with no byte left the next unit is not looked at.
uint32_t measure_utf16(const char16_t* text, uint32_t limit) {
    uint32_t count = 0;
    while (count < limit && *text) {
        uint32_t left = limit - count;
        bool high = (*text & 0xFC00) == 0xD800;
        if (high && left < 4) break; // a high surrogate needs room for a pair
        utf16_char c = decode_utf16(text);
        if (c.bytes > left) break;
        count += c.bytes;
        text += c.units;
    }
    return count;
}

// Writes the measured characters. A character of several bytes is stored only when it fits
// before the buffer's last byte; otherwise a 0 byte takes its place, so that the buffer never
// ends in part of a character.
void write_utf16(output& out, const char16_t* text, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        utf16_char c = decode_utf16(text);
        text += c.units;
        done += c.bytes;
        if (c.bytes == 1) {
            out.put(static_cast<char>(c.code_point));
            continue;
        }
        if (out.pos + c.bytes < out.size) {
            uint32_t cp = c.code_point;
            for (uint32_t i = c.bytes - 1; i > 0; --i) {
                out.buffer[out.pos + i] = static_cast<char>(0x80 | (cp & 0x3F));
                cp >>= 6;
            }
            uint32_t lead = (0xF00 >> c.bytes) & 0xFF; // 0xC0, 0xE0 or 0xF0
            out.buffer[out.pos] = static_cast<char>(lead | cp);
        } else if (out.pos < out.size) {
            out.buffer[out.pos] = 0;
        }
        out.pos += c.bytes;
    }
}

// The digits of value in decimal, built backwards from end in groups of four, base 10000, from
// the value's 16-bit pieces. Returns the first digit; value must not be 0.
char* put_decimal(char* end, uint64_t value) {
    uint32_t a0 = value & 0xFFFF;
    uint32_t a1 = (value >> 16) & 0xFFFF;
    uint32_t a2 = (value >> 32) & 0xFFFF;
    uint32_t a3 = value >> 48;
    // 2^16 = 6·10^4 + 5536, 2^32 = 42·10^8 + 9496·10^4 + 7296,
    // 2^48 = 281·10^12 + 4749·10^8 + 7671·10^4 + 656.
    uint32_t carry = put_low_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
    carry = put_low_four_digits(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
    carry = put_low_four_digits(end - 8, carry + 42 * a2 + 4749 * a3);
    carry = put_low_four_digits(end - 12, carry + 281 * a3);
    put_four_digits(end - 16, carry);
    char* first = end - 20;
    while (*first == '0')
        ++first;
    return first;
}

void put_text_field(output& out, const conversion_state& s, const char* bytes,
                    const char16_t* units, uint32_t length) {
    int64_t pad = s.width - length;
    if (!(s.flags & LEFT)) out.repeat(' ', pad);
    if (units) {
        write_utf16(out, units, length);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            out.put(bytes[i]);
    }
    if (s.flags & LEFT) out.repeat(' ', pad);
}

void put_string(output& out, const conversion_state& s, const void* text) {
    if (!text) {
        // "(null)" whole or nothing, never cut.
        uint32_t length = (s.precision < 0 || s.precision >= 6) ? 6 : 0;
        put_text_field(out, s, "(null)", nullptr, length);
    } else if (s.flags & UTF16) {
        const char16_t* units = static_cast<const char16_t*>(text);
        uint32_t limit = s.precision < 0 ? NO_LIMIT : static_cast<uint32_t>(s.precision);
        put_text_field(out, s, nullptr, units, measure_utf16(units, limit));
    } else {
        const char* bytes = static_cast<const char*>(text);
        uint32_t length = s.precision < 0 ? strlen(bytes) : strnlen(bytes, s.precision);
        put_text_field(out, s, bytes, nullptr, length);
    }
}

void put_number(output& out, conversion_state s, uint64_t value, unsigned base, char conversion) {
    char scratch[SCRATCH_SIZE];
    char* end = scratch + SCRATCH_SIZE;
    int64_t width = s.width;

    char sign = 0;
    if (s.flags & SIGNED) {
        if (static_cast<int64_t>(value) < 0) {
            value = 0 - value;
            sign = '-';
        } else if (s.flags & PLUS) {
            sign = '+';
        } else if (s.flags & SPACE) {
            sign = ' ';
        }
        if (sign) --width;
    }

    char* digits = end;
    if (base == 10) {
        if (value) digits = put_decimal(end, value);
    } else {
        unsigned shift = base == 8 ? 3 : 4;
        char lower = (s.flags & LOWER) ? 0x20 : 0;
        for (; value; value >>= shift)
            *--digits = hex_digits[value & (base - 1)] | lower;
    }
    int64_t length = end - digits;

    int64_t n = s.precision < 0 ? 1 : s.precision;
    if (n < length) n = length;
    const char* prefix = "";
    if (s.flags & ALTERNATE) {
        if (base == 8) {
            if (n == length) ++n;
        } else if (base == 16 && n > 0) {
            prefix = conversion == 'X' ? "0X" : "0x";
            width -= 2;
        }
    }
    if ((s.flags & ZERO_PAD) && n < width) n = width;

    int64_t pad = width - n;
    if (!(s.flags & LEFT)) out.repeat(' ', pad);
    if (sign) out.put(sign);
    for (; *prefix; ++prefix)
        out.put(*prefix);
    out.repeat('0', n - length);
    for (; digits < end; ++digits)
        out.put(*digits);
    if (s.flags & LEFT) out.repeat(' ', pad);
}

uint64_t signed_argument(qualifier length, va_list* args) {
    switch (length) {
    case LL:
        return static_cast<uint64_t>(va_arg(*args, long long));
    case H:
        return static_cast<uint64_t>(
            static_cast<int64_t>(static_cast<int16_t>(va_arg(*args, int))));
    case HH:
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(va_arg(*args, int))));
    default:
        return static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args, int32_t)));
    }
}

uint64_t unsigned_argument(qualifier length, va_list* args) {
    switch (length) {
    case LL:
        return va_arg(*args, unsigned long long);
    case H:
        return static_cast<uint16_t>(va_arg(*args, unsigned));
    case HH:
        return static_cast<uint8_t>(va_arg(*args, unsigned));
    default:
        return va_arg(*args, uint32_t);
    }
}

// Reads one conversion after its '%' and produces its field. Returns false for an
// unsupported conversion, which ends the text.
bool convert(output& out, const char** format, va_list* args) {
    const char* f = *format;
    conversion_state s = {0, 0, -1, NONE};
    for (;; ++f) {
        if (*f == '-')
            s.flags |= LEFT;
        else if (*f == '+')
            s.flags |= PLUS;
        else if (*f == ' ')
            s.flags |= SPACE;
        else if (*f == '#')
            s.flags |= ALTERNATE;
        else if (*f == '0')
            s.flags |= ZERO_PAD;
        else
            break;
    }
    s.width = read_format_int(&f, args);
    if (s.width < 0) {
        s.flags |= LEFT;
        s.width = -s.width;
    }
    if (s.flags & LEFT) s.flags &= ~ZERO_PAD;
    if (*f == '.') {
        ++f;
        s.precision = read_format_int(&f, args);
        if (s.precision >= 0)
            s.flags &= ~ZERO_PAD;
        else
            s.precision = -1; // a negative '*' precision counts as none
    }
    if (*f == 'h' || *f == 'l') {
        bool twice = f[1] == f[0];
        s.length = *f == 'h' ? (twice ? HH : H) : (twice ? LL : L);
        f += twice ? 2 : 1;
    }

    char conversion = *f++;
    *format = f;
    switch (conversion) {
    case 'c': {
        uint32_t value = va_arg(*args, uint32_t);
        if (s.length == L) {
            char16_t unit[2] = {static_cast<char16_t>(value), 0};
            put_text_field(out, s, nullptr, unit, measure_utf16(unit, NO_LIMIT));
        } else {
            char byte = static_cast<char>(value);
            put_text_field(out, s, &byte, nullptr, 1);
        }
        return true;
    }
    case 's':
        if (s.length == L) s.flags |= UTF16;
        put_string(out, s, va_arg(*args, const void*));
        return true;
    case 'd':
    case 'i':
        s.flags |= SIGNED;
        put_number(out, s, signed_argument(s.length, args), 10, conversion);
        return true;
    case 'x':
        s.flags |= LOWER;
        [[fallthrough]];
    case 'X':
    case 'o':
    case 'u': {
        unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        put_number(out, s, unsigned_argument(s.length, args), base, conversion);
        return true;
    }
    case 'p': {
        s.flags |= LOWER;
        if (s.precision < 0) s.precision = 8;
        uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(*args, void*)));
        put_number(out, s, address, 16, conversion);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

void put_four_digits(char* end, uint32_t value) {
    for (int i = 0; i < 3; ++i) {
        uint32_t quotient = (value * 3277) >> 15; // value / 10 for every value below 16389
        *--end = static_cast<char>('0' + (value - 10 * quotient));
        value = quotient;
    }
    *--end = static_cast<char>('0' + value);
}

uint32_t put_low_four_digits(char* end, uint32_t value) {
    // value / 10000 for every value below 1,128,869,999.
    uint32_t quotient = static_cast<uint32_t>((static_cast<uint64_t>(value) * 0x346DC5D7) >> 43);
    put_four_digits(end, value - 10000 * quotient);
    return quotient;
}

int stub_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
    output out = {buffer, size, 0};
    va_list list;
    va_copy(list, args);
    while (*format) {
        if (*format != '%') {
            out.put(*format++);
        } else if (format[1] == '%') {
            out.put('%');
            format += 2;
        } else {
            ++format;
            if (!convert(out, &format, &list)) break;
        }
    }
    va_end(list);
    if (size) buffer[out.pos < size - 1 ? out.pos : size - 1] = 0;
    // A text longer than the result can hold reports the largest length it can.
    return out.pos < INT32_MAX ? static_cast<int>(out.pos) : INT32_MAX;
}

int stub_snprintf(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = stub_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}
