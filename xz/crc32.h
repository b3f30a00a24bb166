// CRC-32 as the .xz format uses it (reflected, polynomial 0xEDB88320), over
// the table that xz_crc32_init fills.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" uint32_t crc32_lookup[256];

namespace xz {

// Continues a CRC-32 over size more bytes; start with crc = 0.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc);

} // namespace xz
