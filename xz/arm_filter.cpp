#include "xz/arm_filter.h"

namespace xz {

void arm_filter_block(const arm_filter& f, uint8_t* data, size_t size) {
    // Every 4-byte unit whose top byte is 0xEB (BL, condition always); a
    // trailing unit of fewer than four bytes stays as it is. The branch
    // offset counts from the instruction's position + 8.
    const uint32_t start = f.start_offset + 8;
    const size_t end = size & ~size_t(3);
    for (size_t i = 0; i != end; i += 4) {
        uint8_t* const w = data + i;
        if (w[3] != 0xEB) continue;
        const uint32_t target = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16;
        const uint32_t offset = ((target << 2) - (start + uint32_t(i))) >> 2;
        w[0] = uint8_t(offset);
        w[1] = uint8_t(offset >> 8);
        w[2] = uint8_t(offset >> 16);
    }
}

} // namespace xz
