// UTF-16 text as the stub writes it in UTF-8 ("%ls"), built independently of the formatter: whole
// characters only, within a limit of bytes; a lone surrogate becomes U+FFFD, and a high surrogate
// is taken only while four bytes of the limit are left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct utf8_text {
    std::string bytes;
    // One entry per byte: the length of a character of several bytes at its first byte, else 0.
    std::vector<uint8_t> lengths;
};

// The NUL-terminated units as UTF-8, no more than limit bytes of whole characters.
utf8_text utf8_of_utf16(const char16_t* units, uint64_t limit);
