#include "tests/host/efi/value_parsers_model.h"

namespace model {

namespace {

char at(const std::string& text, size_t i) {
    return i < text.size() ? text[i] : 0;
}

unsigned digit_of(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

int32_t read_signed(const std::string& text, size_t at_) {
    bool minus = at(text, at_) == '-';
    uint32_t low = static_cast<uint32_t>(read_unsigned(text, at_ + minus, 0).value);
    return static_cast<int32_t>(minus ? 0u - low : low);
}

} // namespace

number read_unsigned(const std::string& text, size_t i, unsigned base) {
    if (base == 0) {
        if (at(text, i) != '0')
            base = 10;
        else if ((at(text, i + 1) | 0x20) == 'x' && digit_of(at(text, i + 2)) < 16)
            base = 16, i += 2;
        else
            base = 8;
    }
    uint64_t value = 0;
    for (; digit_of(at(text, i)) < base; ++i)
        value = value * base + digit_of(at(text, i));
    return {value, i};
}

int_item read_int_item(const std::string& text, size_t i) {
    if (!at(text, i)) return {0, false, 0, i};
    bool minus = at(text, i) == '-';
    size_t digits = i + minus;
    number n = read_unsigned(text, digits, 0);
    uint32_t low = static_cast<uint32_t>(n.value);
    int32_t value = static_cast<int32_t>(minus ? 0u - low : low);
    if (n.end == digits) return {0, true, value, n.end};
    if (at(text, n.end) == ',') return {2, true, value, n.end + 1};
    return {at(text, n.end) == '-' ? 3 : 1, true, value, n.end};
}

int_list read_int_list(const std::string& text, int32_t capacity, int32_t untouched) {
    int_list out = {std::vector<int32_t>(capacity ? capacity : 1, untouched), 0};
    int64_t i = 1; // the next element; ranges move it by their span
    while (capacity == 0 || i < capacity) {
        size_t slot = capacity ? static_cast<size_t>(i) : 0;
        int_item item = read_int_item(text, out.end);
        out.end = item.cursor;
        if (item.stored) out.array[slot] = item.value;
        if (item.result == 0) break;
        if (item.result == 3) {
            int32_t start = item.value;
            ++out.end; // past the hyphen; the end number is read again as the next item
            int32_t end = read_signed(text, out.end);
            int64_t room = capacity ? capacity - i : 0;
            for (int64_t v = start; v < end && room > 0; ++v, --room)
                out.array[slot++] = static_cast<int32_t>(v);
            if (end < start) break;
            i += static_cast<int64_t>(end) - start;
            continue;
        }
        ++i;
        if (item.result == 1) break;
    }
    out.array[0] = static_cast<int32_t>(i - 1);
    return out;
}

number read_size(const std::string& text) {
    number n = read_unsigned(text, 0, 0);
    static const std::string suffixes = "KMGTPE";
    for (size_t k = 0; k < suffixes.size(); ++k) {
        char c = at(text, n.end);
        if (c == suffixes[k] || c == (suffixes[k] | 0x20)) {
            n.value <<= 10 * (k + 1);
            ++n.end;
            break;
        }
    }
    return n;
}

} // namespace model
