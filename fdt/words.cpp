// The blob's big-endian words, byte by byte: any block may be misaligned.
#include "fdt/fdt_internal.h"

namespace fdt_internal {

uint32_t load32(const char* p) {
    return fdt32_ld(reinterpret_cast<const fdt32_t*>(p));
}

void store32(char* p, uint32_t value) {
    fdt32_st(p, value);
}

} // namespace fdt_internal
