// Little-endian reads of physical memory at any alignment: the probe runs with
// the MMU off, where an unaligned word access faults.
#pragma once

#include <stdint.h>

namespace probe {

inline const uint8_t* at_address(uint64_t address) {
    return reinterpret_cast<const uint8_t*>(uintptr_t(address));
}

inline uint32_t read_le32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t read_le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

inline uint64_t read_le64(const uint8_t* p) {
    return read_le32(p) | uint64_t(read_le32(p + 4)) << 32;
}

} // namespace probe
