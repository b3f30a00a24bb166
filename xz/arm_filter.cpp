#include "xz/arm_filter.h"

namespace xz {

namespace {

// Converts the unit at w, pos bytes into the block, which is a BL.
inline void convert_unit(uint8_t* w, uint32_t pos, uint32_t start) {
    const uint32_t target = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16;
    const uint32_t offset = ((target << 2) - (start + pos)) >> 2;
    w[0] = uint8_t(offset);
    w[1] = uint8_t(offset >> 8);
    w[2] = uint8_t(offset >> 16);
}

} // namespace

void arm_filter_block(const arm_filter& f, uint8_t* data, size_t size) {
    // Every 4-byte unit whose top byte is 0xEB (BL, condition always); a
    // trailing unit of fewer than four bytes stays as it is. The branch
    // offset counts from the instruction's position + 8. Most units are no
    // BL, so the test runs four units to a turn of the loop.
    const uint32_t start = f.start_offset + 8;
    uint8_t* w = data;
    for (uint8_t* const end = data + (size & ~size_t(15)); w != end; w += 16) {
        // Keeps the loop on w alone: without this the compiler runs extra
        // counters for the rarely needed positions.
        asm("" : "+r"(w));
        const uint32_t pos = uint32_t(w - data);
        if (w[3] == 0xEB) convert_unit(w, pos, start);
        if (w[7] == 0xEB) convert_unit(w + 4, pos + 4, start);
        if (w[11] == 0xEB) convert_unit(w + 8, pos + 8, start);
        if (w[15] == 0xEB) convert_unit(w + 12, pos + 12, start);
    }
    for (uint8_t* const end = data + (size & ~size_t(3)); w != end; w += 4)
        if (w[3] == 0xEB) convert_unit(w, uint32_t(w - data), start);
}

} // namespace xz
