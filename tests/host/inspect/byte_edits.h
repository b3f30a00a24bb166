// Edits of image and stream bytes for the inspector's tests: little-endian
// words, the XZ format's variable-length integers, and CRC32s made to hold
// again after a change.
#pragma once

#include <cstdint>
#include <lzma.h>
#include <vector>

inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> 8 * i);
}
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// The CRC32 at `crc_at` covers [from, to) again.
inline void seal(std::vector<uint8_t>& b, size_t from, size_t to, size_t crc_at) {
    put32(b, crc_at, lzma_crc32(b.data() + from, to - from, 0));
}

// The variable-length integer at `at` (at most nine bytes, and none past the end); `at` moves
// past it.
inline uint64_t vli(const std::vector<uint8_t>& b, size_t& at) {
    uint64_t v = 0;
    for (int shift = 0; shift < 63 && at < b.size(); shift += 7) {
        v |= uint64_t(b[at] & 0x7F) << shift;
        if (!(b[at++] & 0x80)) break;
    }
    return v;
}

// Adds `delta` to the variable-length integer at `at`, keeping its length; `at` moves past it.
// False when the sum needs another length.
[[nodiscard]] inline bool add_to_vli(std::vector<uint8_t>& b, size_t& at, int64_t delta) {
    size_t start = at;
    uint64_t value = vli(b, at) + delta;
    for (size_t i = start; i < at; i++, value >>= 7)
        b[i] = uint8_t(value & 0x7F) | (i + 1 < at ? 0x80 : 0);
    return value == 0;
}
