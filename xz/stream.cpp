// The .xz container in single-call mode: stream header, blocks (header,
// LZMA2 data, padding, check), index and stream footer, with the three
// blocks of memory the decoder holds.

#include "xz/arm_filter.h"
#include "xz/crc32.h"
#include "xz/lzma.h"
#include "xz/lzma2.h"
#include "xz/xz.h"
#include "xz/xz_hooks.h"

struct xz_dec {
    xz::lzma_dec* lzma;
    xz::arm_filter* arm;
};

namespace xz {

namespace {

constexpr uint8_t HEADER_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t FOOTER_MAGIC[2] = {'Y', 'Z'};
constexpr size_t STREAM_HEADER_SIZE = 12;
constexpr size_t STREAM_FOOTER_SIZE = 12;
constexpr uint8_t CHECK_NONE = 0x00;
constexpr uint8_t CHECK_CRC32 = 0x01;
constexpr uint64_t FILTER_ARM = 0x07;
constexpr uint64_t FILTER_LZMA2 = 0x21;

uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool all_zero(const uint8_t* p, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The unread part of a span of input.
struct cursor {
    const uint8_t* p;
    size_t left;

    // The next n bytes, or null when fewer are left.
    const uint8_t* take(size_t n) {
        if (n > left) return nullptr;
        const uint8_t* at = p;
        p += n;
        left -= n;
        return at;
    }

    // A variable-length integer: up to nine bytes of seven bits, least
    // significant first, the shortest encoding only. False when it is
    // malformed or cut off. (Put together from the last byte down, so that
    // every 64-bit shift is by a constant: ARMv5 has no 64-bit shift of its
    // own, and the image no run-time routine for one.)
    bool vli(uint64_t* value) {
        size_t n = 0;
        do {
            if (n == left || n == 9) return false;
        } while (p[n++] & 0x80);
        if (n > 1 && p[n - 1] == 0) return false;
        uint64_t v = 0;
        for (size_t i = n; i-- > 0;)
            v = (v << 7) | (p[i] & 0x7F);
        p += n;
        left -= n;
        *value = v;
        return true;
    }
};

// What the index must record about the blocks: their number, the sums of
// their sizes and a CRC-32 over the list of sizes.
struct index_summary {
    uint64_t count = 0;
    uint64_t unpadded_sum = 0;
    uint64_t uncompressed_sum = 0;
    uint32_t crc = 0;

    void add(uint64_t unpadded, uint64_t uncompressed) {
        ++count;
        unpadded_sum += unpadded;
        uncompressed_sum += uncompressed;
        uint8_t record[16];
        for (int i = 0; i < 8; ++i, unpadded >>= 8, uncompressed >>= 8) {
            record[i] = uint8_t(unpadded);
            record[8 + i] = uint8_t(uncompressed);
        }
        crc = crc32(record, sizeof record, crc);
    }

    bool operator==(const index_summary&) const = default;
};

// What a block header declares.
struct block_header {
    size_t size;
    bool has_compressed_size;
    bool has_uncompressed_size;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint32_t dict_size;
};

// One filter's flags inside a block header.
struct filter_flags {
    uint64_t id;
    uint64_t props_size;
    const uint8_t* props;
};

xz_ret read_filter(cursor& c, filter_flags* f) {
    if (!c.vli(&f->id) || !c.vli(&f->props_size) || f->props_size > c.left) return XZ_DATA_ERROR;
    f->props = c.take(size_t(f->props_size));
    return XZ_OK;
}

// Parses a block header whose first byte (its size) has been read; fills
// the ARM filter's settings.
xz_ret read_block_header(cursor& in, uint8_t size_byte, block_header* h, arm_filter* arm) {
    h->size = (size_t(size_byte) + 1) * 4;
    const uint8_t* start = in.p - 1;
    if (!in.take(h->size - 1)) return XZ_DATA_ERROR;
    const size_t body_size = h->size - 4;
    if (crc32(start, body_size, 0) != read_le32(start + body_size)) return XZ_DATA_ERROR;

    cursor c{start + 2, body_size - 2};
    const uint8_t flags = start[1];
    if (flags & 0x3C) return XZ_OPTIONS_ERROR;
    h->has_compressed_size = flags & 0x40;
    h->has_uncompressed_size = flags & 0x80;
    if (h->has_compressed_size && !c.vli(&h->compressed_size)) return XZ_DATA_ERROR;
    if (h->has_uncompressed_size && !c.vli(&h->uncompressed_size)) return XZ_DATA_ERROR;

    // Either LZMA2 alone or the ARM converter ahead of LZMA2.
    const uint32_t filters = (flags & 3) + 1;
    if (filters > 2) return XZ_OPTIONS_ERROR;
    filter_flags f;
    arm->enabled = false;
    arm->start_offset = 0;
    if (filters == 2) {
        if (xz_ret r = read_filter(c, &f); r != XZ_OK) return r;
        if (f.id != FILTER_ARM) return XZ_OPTIONS_ERROR;
        if (f.props_size == 4) {
            arm->start_offset = read_le32(f.props);
            if (arm->start_offset & 3) return XZ_OPTIONS_ERROR;
        } else if (f.props_size != 0) {
            return XZ_OPTIONS_ERROR;
        }
        arm->enabled = true;
    }
    if (xz_ret r = read_filter(c, &f); r != XZ_OK) return r;
    if (f.id != FILTER_LZMA2 || f.props_size != 1 || !lzma2_dict_size(f.props[0], &h->dict_size))
        return XZ_OPTIONS_ERROR;

    // Padding up to the CRC: anything else is a field this decoder does not know.
    return all_zero(c.p, c.left) ? XZ_OK : XZ_OPTIONS_ERROR;
}

// Decodes one block whose header size byte has been read, into out[*out_pos, out_size).
xz_ret decode_block(xz_dec* s, cursor& in, uint8_t size_byte, uint8_t check, uint8_t* out,
                    size_t* out_pos, size_t out_size, index_summary& blocks) {
    block_header h;
    if (xz_ret r = read_block_header(in, size_byte, &h, s->arm); r != XZ_OK) return r;

    // Sizes the header declares bound the block's data.
    size_t in_limit = in.left, out_limit = out_size - *out_pos;
    bool out_limited_by_header = false;
    if (h.has_compressed_size && h.compressed_size < in_limit) in_limit = size_t(h.compressed_size);
    if (h.has_uncompressed_size && h.uncompressed_size < out_limit) {
        out_limit = size_t(h.uncompressed_size);
        out_limited_by_header = true;
    }

    uint8_t* const block_out = out + *out_pos;
    size_t compressed, uncompressed;
    xz_ret r = lzma2_decode_block(*s->lzma, h.dict_size, in.p, in_limit, &compressed, block_out,
                                  out_limit, &uncompressed);
    if (r == XZ_BUF_ERROR && out_limited_by_header) return XZ_DATA_ERROR;
    if (r != XZ_STREAM_END) return r;
    in.take(compressed);
    if ((h.has_compressed_size && h.compressed_size != compressed) ||
        (h.has_uncompressed_size && h.uncompressed_size != uncompressed))
        return XZ_DATA_ERROR;

    // The whole block is decoded, so nothing reads it as dictionary any more.
    if (s->arm->enabled) arm_filter_block(*s->arm, block_out, uncompressed);

    const size_t padding = (4 - ((h.size + compressed) & 3)) & 3;
    const uint8_t* pad = in.take(padding);
    if (!pad || !all_zero(pad, padding)) return XZ_DATA_ERROR;
    size_t check_size = 0;
    if (check == CHECK_CRC32) {
        check_size = 4;
        const uint8_t* stored = in.take(check_size);
        if (!stored || crc32(block_out, uncompressed, 0) != read_le32(stored)) return XZ_DATA_ERROR;
    }

    blocks.add(uint64_t(h.size) + compressed + check_size, uncompressed);
    *out_pos += uncompressed;
    return XZ_OK;
}

// Reads the index whose indicator byte has been read and compares it with
// the blocks decoded; gives its size.
xz_ret read_index(cursor& in, const index_summary& blocks, size_t* index_size) {
    const uint8_t* start = in.p - 1;
    uint64_t count;
    if (!in.vli(&count) || count != blocks.count) return XZ_DATA_ERROR;
    index_summary records;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t unpadded, uncompressed;
        if (!in.vli(&unpadded) || !in.vli(&uncompressed)) return XZ_DATA_ERROR;
        records.add(unpadded, uncompressed);
    }
    if (!(records == blocks)) return XZ_DATA_ERROR;

    const size_t padding = (4 - (size_t(in.p - start) & 3)) & 3;
    const uint8_t* pad = in.take(padding);
    if (!pad || !all_zero(pad, padding)) return XZ_DATA_ERROR;
    const size_t size = size_t(in.p - start);
    const uint8_t* stored = in.take(4);
    if (!stored || crc32(start, size, 0) != read_le32(stored)) return XZ_DATA_ERROR;
    *index_size = size + 4;
    return XZ_OK;
}

xz_ret read_stream_header(cursor& in, const uint8_t** flags) {
    const uint8_t* h = in.take(STREAM_HEADER_SIZE);
    if (!h) {
        // Too short for a header: not .xz at all, unless it is the start of one.
        const size_t n = in.left < sizeof HEADER_MAGIC ? in.left : sizeof HEADER_MAGIC;
        return n != 0 && __builtin_memcmp(in.p, HEADER_MAGIC, n) != 0 ? XZ_FORMAT_ERROR
                                                                      : XZ_DATA_ERROR;
    }
    if (__builtin_memcmp(h, HEADER_MAGIC, sizeof HEADER_MAGIC) != 0) return XZ_FORMAT_ERROR;
    *flags = h + 6;
    if (crc32(*flags, 2, 0) != read_le32(h + 8)) return XZ_DATA_ERROR;
    // Only the checks none and CRC32; no other flag may be set.
    if ((*flags)[0] != 0 || ((*flags)[1] != CHECK_NONE && (*flags)[1] != CHECK_CRC32))
        return XZ_OPTIONS_ERROR;
    return XZ_OK;
}

xz_ret read_stream_footer(cursor& in, const uint8_t* header_flags, size_t index_size) {
    const uint8_t* f = in.take(STREAM_FOOTER_SIZE);
    if (!f || crc32(f + 4, 6, 0) != read_le32(f) ||
        (uint64_t(read_le32(f + 4)) + 1) * 4 != index_size ||
        __builtin_memcmp(f + 8, header_flags, 2) != 0 ||
        __builtin_memcmp(f + 10, FOOTER_MAGIC, 2) != 0)
        return XZ_DATA_ERROR;
    return XZ_OK;
}

xz_ret decode_stream(xz_dec* s, cursor& in, uint8_t* out, size_t* out_pos, size_t out_size) {
    const uint8_t* flags;
    if (xz_ret r = read_stream_header(in, &flags); r != XZ_OK) return r;
    index_summary blocks;
    for (;;) {
        const uint8_t* size_byte = in.take(1);
        if (!size_byte) return XZ_DATA_ERROR;
        if (*size_byte == 0) break; // the index indicator
        if (xz_ret r = decode_block(s, in, *size_byte, flags[1], out, out_pos, out_size, blocks);
            r != XZ_OK)
            return r;
    }
    size_t index_size;
    if (xz_ret r = read_index(in, blocks, &index_size); r != XZ_OK) return r;
    return read_stream_footer(in, flags, index_size);
}

} // namespace

} // namespace xz

extern "C" struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max) {
    (void)dict_max; // the output buffer is the dictionary
    if (mode != XZ_SINGLE) return nullptr;
    auto* s = static_cast<xz_dec*>(area_alloc(sizeof(xz_dec)));
    if (!s) return nullptr;
    s->lzma = static_cast<xz::lzma_dec*>(area_alloc(sizeof(xz::lzma_dec)));
    if (!s->lzma) {
        area_free(s);
        return nullptr;
    }
    s->arm = static_cast<xz::arm_filter*>(area_alloc(sizeof(xz::arm_filter)));
    if (!s->arm) {
        area_free(s->lzma);
        area_free(s);
        return nullptr;
    }
    return s;
}

extern "C" enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b) {
    if (b->in_pos > b->in_size || b->out_pos > b->out_size) return XZ_BUF_ERROR;
    xz::cursor in{b->in + b->in_pos, b->in_size - b->in_pos};
    size_t out_pos = b->out_pos;
    xz_ret r = xz::decode_stream(s, in, b->out, &out_pos, b->out_size);
    if (r == XZ_OK) {
        b->in_pos = b->in_size - in.left;
        b->out_pos = out_pos;
        return XZ_STREAM_END;
    }
    return r;
}

extern "C" void xz_dec_end(struct xz_dec* s) {
    if (!s) return;
    area_free(s->arm);
    area_free(s->lzma);
    area_free(s);
}
