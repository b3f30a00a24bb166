// The compressed data of one block of the payload, decoded with liblzma
// through the filters its header declares: whether they decode whole, to how
// many bytes, and the CRC32 of those bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct xz_block_filters {
    bool arm_filter;
    uint32_t arm_start_offset;
    uint32_t dictionary_size;
};

struct xz_block_decoding {
    enum class outcome {
        whole,      // the data end with LZMA2's end marker exactly at their last byte
        corrupt,    // liblzma refuses the data
        ends_early, // the end marker comes before the data's last byte
        no_end,     // the data run out before an end marker
        over_limit, // the output passed the limit; decoding stopped there
    };
    outcome result;
    uint64_t size;     // bytes decoded (when over_limit: the limit + 1)
    uint64_t consumed; // bytes of the data read
    uint32_t crc32;    // of the decoded bytes, when whole
};

// Decodes `size` bytes of compressed data; stops once the output passes `limit`.
// The dictionary is the declared one, never larger than the output can grow,
// which keeps every match the declared dictionary allows.
using xz_block_decoder = xz_block_decoding (*)(const uint8_t* data, size_t size,
                                               const xz_block_filters& filters, uint64_t limit);
xz_block_decoding decode_xz_block(const uint8_t* data, size_t size, const xz_block_filters& filters,
                                  uint64_t limit);
