// The checksum of the probe's own bytes and of an initial RAM disk: FNV-1a
// over bytes. Every change of a single byte changes the result. The probe's
// stored bytes end in a little-endian word that holds the checksum of all the
// bytes before it. Shared by the probe and the host tool that seals it;
// nothing of the image uses it.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace probe {

inline uint32_t checksum(const uint8_t* bytes, size_t length) {
    uint32_t sum = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

} // namespace probe
