// XZ streams put together by hand, field by field, with every CRC32 of their
// container computed afresh, so that single fields can be made wrong while the
// checks around them still hold.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

using bytes = std::vector<uint8_t>;

void append(bytes& to, const bytes& from);
void put_le32(bytes& out, uint32_t v); // appended

// A multibyte integer as the format writes it, in at least min_size bytes:
// longer than needed is a malformed encoding (its last byte is null).
bytes vli(uint64_t value, size_t min_size = 0);

// One block of a stream put together by hand.
struct hand_block {
    bytes filters = {0x07, 0x00, 0x21, 0x01, 0x10}; // the filter flags: ARM, LZMA2 of 64 KiB
    uint8_t filter_count = 2;                       // number of filters the block flags declare
    uint8_t flags_extra = 0;                        // more block flag bits
    bytes size_fields;                              // compressed and uncompressed size fields
    bytes header_padding_extra;                     // bytes written into the header padding
    size_t header_size = 0;                         // the header's size when not the smallest
    bytes lzma2;                                    // the compressed data
    bytes data;                                     // what it decodes to (for the check and index)
    uint8_t padding_byte = 0;                       // the value of the block padding bytes
};

// A stream put together by hand, so that single fields can be made wrong
// while every CRC-32 around them stays right.
struct hand_stream {
    uint8_t check = 1;         // the check id in the stream flags
    uint8_t stream_flags0 = 0; // the first stream flags byte
    std::vector<hand_block> blocks;
    std::optional<bytes> index_list; // the index's count and records as written (else as they are)
    int64_t index_uncompressed_delta = 0;
    int64_t index_unpadded_delta = 0;
    int extra_records = 0;
    int64_t backward_size_delta = 0;
    uint8_t footer_check = 0xFF; // the footer's check id (0xFF: as in the header)

    // A block's unpadded size, its record in the index, and the index's
    // count and records, as they are.
    uint64_t unpadded_size(const hand_block& b) const;
    bytes record(const hand_block& b) const;
    bytes records() const;
    bytes build() const;
    // What the blocks decode to.
    bytes data() const;
};
