/*
 * Writes a stream front to back: header, blocks, index, footer. build drives the helpers, and
 * unpadded_size calls the same block_header that writes a block's header, so the index agrees with
 * the blocks until a delta or index_list makes it differ. Each CRC32 is taken after the fields it
 * covers have their final, possibly altered, values.
 */
#include "tests/support/xz_hand_stream.h"

#include <lzma.h>

void put_le32(bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void append(bytes& to, const bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

namespace {

void pad4(bytes& out, size_t from, uint8_t value = 0) {
    while ((out.size() - from) % 4)
        out.push_back(value);
}

bytes block_header(const hand_block& b) {
    bytes h = {0, uint8_t((b.filter_count - 1) | b.flags_extra)};
    append(h, b.size_fields);
    append(h, b.filters);
    append(h, b.header_padding_extra);
    // The 4 counts the CRC32 still to come. The default block has 7 bytes here, so one zero brings
    // the header to 12 and the size byte to 12 / 4 - 1 = 2.
    while ((h.size() + 4) % 4 || h.size() + 4 < b.header_size)
        h.push_back(0);
    h[0] = uint8_t((h.size() + 4) / 4 - 1);
    put_le32(h, lzma_crc32(h.data(), h.size(), 0));
    return h;
}

} // namespace

bytes vli(uint64_t value, size_t min_size) {
    bytes out;
    // Low seven bits go first, so 0x80 becomes 80 01. A min_size of 2 turns 5 into 85 00.
    while (value >= 0x80 || out.size() + 1 < min_size) {
        out.push_back(uint8_t(value) | 0x80);
        value >>= 7;
    }
    out.push_back(uint8_t(value));
    return out;
}

uint64_t hand_stream::unpadded_size(const hand_block& b) const {
    // Block padding is left out, and only check id 1 adds check bytes, as in build.
    return block_header(b).size() + b.lzma2.size() + (check == 1 ? 4 : 0);
}

bytes hand_stream::record(const hand_block& b) const {
    bytes r = vli(uint64_t(int64_t(unpadded_size(b)) + index_unpadded_delta));
    append(r, vli(uint64_t(int64_t(b.data.size()) + index_uncompressed_delta)));
    return r;
}

bytes hand_stream::records() const {
    // The count includes the repeats: two blocks with extra_records 1 give a count of 4 and four
    // records.
    bytes r = vli(blocks.size() * size_t(1 + extra_records));
    for (int copy = 0; copy <= extra_records; ++copy)
        for (const hand_block& b : blocks)
            append(r, record(b));
    return r;
}

bytes hand_stream::build() const {
    bytes s = {0xFD, '7', 'z', 'X', 'Z', 0x00, stream_flags0, check};
    put_le32(s, lzma_crc32(s.data() + 6, 2, 0));

    for (const hand_block& b : blocks) {
        const size_t block_start = s.size();
        append(s, block_header(b));
        append(s, b.lzma2);
        pad4(s, block_start, b.padding_byte);
        if (check == 1) put_le32(s, lzma_crc32(b.data.data(), b.data.size(), 0));
    }

    const size_t index_start = s.size();
    s.push_back(0);
    append(s, index_list ? *index_list : records());
    pad4(s, index_start);
    put_le32(s, lzma_crc32(s.data() + index_start, s.size() - index_start, 0));
    const size_t index_size = s.size() - index_start;

    // Built apart because the footer's CRC32 stands before the six bytes it covers.
    bytes f;
    put_le32(f, uint32_t(int64_t(index_size / 4 - 1) + backward_size_delta));
    f.push_back(0);
    f.push_back(footer_check == 0xFF ? check : footer_check);
    put_le32(s, lzma_crc32(f.data(), f.size(), 0));
    append(s, f);
    s.push_back('Y');
    s.push_back('Z');
    return s;
}

bytes hand_stream::data() const {
    bytes d;
    for (const hand_block& b : blocks)
        append(d, b.data);
    return d;
}
