// The payload's XZ stream, read backwards from the end that the image names
// (as a reader who knows only where the stream ends): footer, index, stream
// header and every block header; then each block's data, decoded with
// liblzma, and its integrity check.
#pragma once

#include "tools/inspect/image_file.h"
#include "tools/inspect/xz_block_decode.h"

#include <cstdint>
#include <optional>
#include <vector>

struct xz_block_facts {
    uint32_t offset;            // of the block header in the file
    uint64_t unpadded_size;     // from the index
    uint64_t uncompressed_size; // from the index
    xz_block_filters filters;   // the dictionary size as LZMA2's property byte declares it
    bool header_read;           // the block header passed its CRC32 and was parsed
    // The uncompressed size that the block header records, when it records one.
    std::optional<uint64_t> header_uncompressed_size;
    // The data decoded whole (or past the limit) and the size they decode to.
    bool decoded;
    uint64_t decoded_size;
    bool decoded_past_limit;
};

struct xz_stream_facts {
    // A footer is recognisable right before `end`: its magic bytes or its CRC32 hold.
    bool footer_found = false;
    // The index was read and the stream's start computed from it.
    bool index_read = false;
    uint32_t start = 0, end = 0;
    // The records' blocks lead back to the stream header; when they do not, the stream begins
    // at the header found elsewhere, its blocks are not read and the records' sizes tell nothing.
    bool records_fit = true;
    uint8_t check = 0; // integrity check ID from the stream flags
    std::vector<xz_block_facts> blocks;
    uint64_t uncompressed_size = 0; // sum of the index records
    // Every block's data decoded (whole or past the limit), to this many bytes in all.
    bool decoded = false;
    uint64_t decoded_size = 0;
    std::vector<finding> broken;
};

// How the blocks' data are decoded: by `decode` (decode_xz_block, or a
// stand-in), each stopped once its output passes both its index record and
// `limit`, the largest size that another witness (the payload's size word)
// claims.
struct xz_decode_settings {
    uint64_t limit = 0;
    xz_block_decoder decode = decode_xz_block;
};

// Reads the stream that ends right before `end`; it may not begin before
// `lowest_start`. The rules it checks are named "xz.*". The sizes the blocks
// decode to are left for the caller to weigh against the index and the size
// word.
xz_stream_facts read_xz_stream(const image_bytes& file, uint32_t end, uint32_t lowest_start,
                               const xz_decode_settings& decoding = {});

const char* xz_check_name(uint8_t check);
