#include "tests/host/fdt/blob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

blob::blob(size_t size, uint8_t fill, size_t misalign)
    : storage_(new uint8_t[misalign + size]), size_(size), misalign_(misalign) {
    std::memset(storage_.get(), fill, misalign + size);
}

// A size below bytes.size() is raised to it, so the copy fits.
blob::blob(const std::vector<uint8_t>& bytes, size_t size, size_t misalign)
    : blob(std::max(size, bytes.size()), 0, misalign) {
    std::copy(bytes.begin(), bytes.end(), data());
}

std::string digest(const void* data, size_t size) {
    // FNV-1a over 8-byte words, then the bytes left over.
    uint64_t h = 0xcbf29ce484222325ull;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (; size >= 8; size -= 8, p += 8) {
        uint64_t w;
        // Copied because p may be misaligned for a 64-bit load.
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0x100000001b3ull;
        h ^= h >> 29;
    }
    for (; size; --size, ++p)
        h = (h ^ *p) * 0x100000001b3ull;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// index * 7 repeats in its low byte every 256 bytes; index >> 8 tells those blocks apart: index 0
// gives 0xa5, 256 gives 0xa4.
uint8_t pattern_byte(size_t index) {
    return uint8_t(0xa5 ^ (index * 7) ^ (index >> 8));
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        out += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, char(c)) : std::string(escape);
    }
    return out;
}
