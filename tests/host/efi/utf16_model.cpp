#include "tests/host/efi/utf16_model.h"

namespace {

std::string utf8_of_code_point(uint32_t cp) {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    int extra = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
    static const uint8_t leads[] = {0x00, 0xC0, 0xE0, 0xF0};
    std::string out(1, static_cast<char>(leads[extra] | (cp >> (6 * extra))));
    for (int k = extra - 1; k >= 0; --k)
        out += static_cast<char>(0x80 | (cp >> (6 * k) & 0x3F));
    return out;
}

} // namespace

utf8_text utf8_of_utf16(const char16_t* units, uint64_t limit) {
    utf8_text out;
    for (size_t i = 0; units[i];) {
        uint32_t u = units[i], cp = u, n = 1;
        bool high = u >= 0xD800 && u <= 0xDBFF;
        if (high && limit - out.bytes.size() < 4) break;
        if (high && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            n = 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            cp = 0xFFFD;
        }
        std::string bytes = utf8_of_code_point(cp);
        if (out.bytes.size() + bytes.size() > limit) break;
        out.lengths.push_back(bytes.size() > 1 ? static_cast<uint8_t>(bytes.size()) : 0);
        out.lengths.resize(out.lengths.size() + bytes.size() - 1, 0);
        out.bytes += bytes;
        i += n;
    }
    return out;
}
