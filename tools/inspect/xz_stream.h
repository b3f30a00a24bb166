// The container of the payload's XZ stream, read backwards from the end that
// the image names (as a reader who knows only where the stream ends): footer,
// index, stream header and every block header. The compressed data and the
// integrity check of the uncompressed data are left to the decoder.
#pragma once

#include "tools/inspect/image_file.h"

#include <cstdint>
#include <vector>

struct xz_block_facts {
    uint32_t offset;            // of the block header in the file
    uint64_t unpadded_size;     // from the index
    uint64_t uncompressed_size; // from the index
    bool arm_filter;            // the ARM branch converter before LZMA2
    uint32_t arm_start_offset;
    uint32_t dictionary_size; // declared by LZMA2's property byte
    bool header_read;         // the block header passed its CRC32 and was parsed
};

struct xz_stream_facts {
    // A footer is recognisable right before `end`: its magic bytes or its CRC32 hold.
    bool footer_found = false;
    // The index was read and the stream's start computed from it.
    bool index_read = false;
    uint32_t start = 0, end = 0;
    uint8_t check = 0; // integrity check ID from the stream flags
    std::vector<xz_block_facts> blocks;
    uint64_t uncompressed_size = 0; // sum of the index records
    std::vector<finding> broken;
};

// Reads the stream that ends right before `end`; it may not begin before
// `lowest_start`. The rules it checks are named "xz.*".
xz_stream_facts read_xz_stream(const image_bytes& file, uint32_t end, uint32_t lowest_start);

const char* xz_check_name(uint8_t check);
