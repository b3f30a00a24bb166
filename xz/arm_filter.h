// The ARM branch converter in its decoding direction: BL targets that the
// encoder made absolute become relative again.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace xz {

struct arm_filter {
    bool enabled;
    uint32_t start_offset; // position of the block's first byte, for the conversion
};

// Converts the decoded bytes of one whole block in place.
void arm_filter_block(const arm_filter& f, uint8_t* data, size_t size);

} // namespace xz
