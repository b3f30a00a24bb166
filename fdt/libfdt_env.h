// The types and byte-order conversions under the device-tree interface.
// Every number in a tree is big-endian; both targets (32-bit ARM and the
// host) are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/string.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the conversions assume a little-endian processor");

typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

static inline uint32_t fdt32_to_cpu(fdt32_t x) {
    return __builtin_bswap32(x);
}
static inline fdt32_t cpu_to_fdt32(uint32_t x) {
    return __builtin_bswap32(x);
}
static inline uint64_t fdt64_to_cpu(fdt64_t x) {
    return __builtin_bswap64(x);
}
static inline fdt64_t cpu_to_fdt64(uint64_t x) {
    return __builtin_bswap64(x);
}
