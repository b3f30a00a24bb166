#include "efi/kernel_size.h"

// Laid out by boot/payload.S. Hidden, so that the stub reaches them relative to the PC.
extern "C" {
extern const uint8_t payload_size[4] __attribute__((visibility("hidden")));
extern const uint32_t ext_table[] __attribute__((visibility("hidden")));
}

namespace {

constexpr uint32_t KERNEL_ZERO_SIZE_WORD = 3; // after the count, the tag and size_word_offset

} // namespace

// The word lies at the stream's alignment: four single bytes, least significant first.
uint32_t recorded_payload_size() {
    return payload_size[0] | payload_size[1] << 8 | payload_size[2] << 16 |
           static_cast<uint32_t>(payload_size[3]) << 24;
}

uint32_t recorded_kernel_zero_size() {
    return ext_table[KERNEL_ZERO_SIZE_WORD];
}
