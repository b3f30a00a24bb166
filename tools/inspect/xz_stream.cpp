/*
 * Walks an XZ stream from its last byte to its first, then goes forward over its blocks.
 * read_xz_stream drives a `reader`, whose methods share one xz_stream_facts and append findings to
 * it instead of throwing. The order is fixed: the footer gives the index's size and the check ID,
 * the index gives the block sizes, and their sum gives the stream's start. Only then can block
 * headers be placed and parsed, and only blocks whose header parsed are decoded. Verdicts that
 * depend on whether the index's records are right wait until the decoded sizes are known.
 */
#include "tools/inspect/xz_stream.h"

#include <algorithm>
#include <cstring>
#include <lzma.h>
#include <optional>

namespace {

constexpr uint8_t HEADER_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t FOOTER_MAGIC[2] = {'Y', 'Z'};
// Six magic bytes, two flag bytes and the CRC32 of those flags. The footer is as long but ordered
// the other way: CRC32, backward size, flags, magic.
constexpr uint32_t STREAM_HEADER_BYTES = 12;
constexpr uint32_t STREAM_FOOTER_BYTES = 12;
constexpr uint8_t CHECK_NONE = 0x00, CHECK_CRC32 = 0x01;
constexpr uint64_t FILTER_ARM = 0x07, FILTER_LZMA2 = 0x21;
constexpr uint8_t LZMA2_LARGEST_DICTIONARY = 40;
// Smaller unpadded sizes are refused when the index is read, before any arithmetic on them.
constexpr uint64_t MINIMUM_UNPADDED_SIZE = 5;

uint32_t crc32_of(const image_bytes& file, uint64_t offset, uint64_t length) {
    return lzma_crc32(file.at(offset, length), length, 0);
}

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8. A value within three of the 64-bit
// maximum would wrap to 0; read_index keeps block sizes away from there by refusing those above
// the file's size.
uint64_t align4(uint64_t n) {
    return (n + 3) & ~uint64_t(3);
}

// Bytes that the check field takes in a block, by check ID: 1 gives 4, 4 gives 8, 10 gives 32.
// Reserved IDs have a size too, so blocks can be measured even when their check is not one the
// decoder takes.
uint32_t check_size(uint8_t check) {
    static const uint8_t sizes[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
    return sizes[check & 0x0F];
}

// One variable-length integer of the format from [pos, limit): at most nine
// bytes, no superfluous zero byte at the end. False when malformed or cut.
bool read_vli(const image_bytes& file, uint64_t& pos, uint64_t limit, uint64_t& value) {
    // Seven bits per byte, lowest first; the high bit says that another byte follows. The bytes 80
    // 01 give 0 + (1 << 7) = 128. Nine bytes hold 63 bits, so the shift stays below 64. On failure
    // `value` holds a partial number and `pos` has already moved.
    value = 0;
    for (int i = 0; i < 9 && pos < limit; i++) {
        uint8_t byte = file.u8(pos++);
        // A first byte of zero is the number 0 itself; a later one would only lengthen a number
        // that was already complete.
        if (i > 0 && byte == 0) return false;
        value |= uint64_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// The low bit picks 2 or 3 as mantissa and the rest is the exponent: 0 gives 2 << 11 = 4096, 1
// gives 3 << 11 = 6144, 39 gives 3 << 30. 40 would shift out of 32 bits, hence its own case.
// read_filters refuses anything above 40 before calling this.
uint32_t dictionary_size(uint8_t bits) {
    return bits == LZMA2_LARGEST_DICTIONARY ? UINT32_MAX : (2u | (bits & 1u)) << (bits / 2 + 11);
}

// The state of one walk. It holds references to the file and to the facts being filled, so both
// must outlive it. The methods rely on fields that earlier ones set, such as s.check from the
// footer and s.start from the index.
struct reader {
    const image_bytes& file;
    xz_stream_facts& s;
    uint32_t lowest_start;
    // Set by read_index and reported, if at all, by weigh_index_padding.
    std::optional<uint64_t> padding_at; // of non-zero index padding
    bool flags_differ = false;          // the header's check is not the footer's

    reader(const image_bytes& file, xz_stream_facts& s, uint32_t lowest_start)
        : file(file), s(s), lowest_start(lowest_start) {}

    // Only records the finding; whether the walk goes on is the calling method's decision.
    void broken(const char* rule, std::string detail) {
        s.broken.push_back({rule, std::move(detail)});
    }

    // Footer at end - 12; returns the index's size, or 0 when the walk cannot go on.
    uint64_t read_footer() {
        // Cannot wrap: read_xz_stream has checked that a header and a footer fit between
        // lowest_start and end.
        uint32_t f = s.end - STREAM_FOOTER_BYTES;
        bool magic_holds = std::memcmp(file.at(f + 10, 2), FOOTER_MAGIC, 2) == 0;
        bool crc_holds = crc32_of(file, f + 4, 6) == file.le32(f);
        // One of the two signs is enough, so a footer with a damaged magic or a damaged CRC32 is
        // reported as damaged. With neither, no finding is added and footer_found stays false for
        // the caller to act on.
        s.footer_found = magic_holds || crc_holds;
        if (!s.footer_found) return 0;
        if (!magic_holds)
            broken("xz.footer.magic",
                   format("the stream's last two bytes at 0x%x are %02x %02x, not \"YZ\"", f + 10,
                          file.u8(f + 10), file.u8(f + 11)));
        // The CRC32 covers the backward size, and without that size the index cannot be located,
        // so the walk ends here. A bad magic alone does not end it.
        if (!crc_holds) {
            broken(
                "xz.footer.crc",
                format("the footer's CRC32 at 0x%x does not match its backward size and flags", f));
            return 0;
        }
        uint8_t flag0 = file.u8(f + 8), flag1 = file.u8(f + 9);
        if (flag0 != 0 || (flag1 & 0xF0)) {
            broken("xz.footer.flags",
                   format("stream flags %02x %02x set reserved bits", flag0, flag1));
            return 0;
        }
        s.check = flag1;
        // The field stores the size in 4-byte units less one: 1 means 8 bytes. The result is
        // therefore at least 4, which leaves 0 free as the failure value. Widening before the
        // addition keeps 0xFFFFFFFF from wrapping.
        uint64_t index_size = (uint64_t(file.le32(f + 4)) + 1) * 4;
        // The index must leave room for the stream header above lowest_start. This also keeps the
        // later subtractions from the index's offset from wrapping.
        if (index_size > uint64_t(f) - lowest_start - STREAM_HEADER_BYTES) {
            broken("xz.footer.backward_size",
                   format("an index of %llu bytes would begin before the stream can (0x%x)",
                          (unsigned long long)index_size, lowest_start));
            return 0;
        }
        return index_size;
    }

    // Index in [i, f); fills s.blocks. False when the walk cannot go on.
    bool read_index(uint64_t i, uint64_t f) {
        // The index's last four bytes are its CRC32. In an index of just 4 bytes crc_at equals i,
        // so `pos` starts beyond the limit and the record count is refused as malformed.
        uint64_t crc_at = f - 4;
        if (crc32_of(file, i, crc_at - i) != file.le32(crc_at)) {
            broken("xz.index.crc", format("the index's CRC32 at 0x%llx does not match the index",
                                          (unsigned long long)crc_at));
            return false;
        }
        // The zero byte tells an index from a block header, whose size byte is never zero.
        if (file.u8(i) != 0) {
            broken("xz.index.indicator", format("the index at 0x%llx begins with %02x, not 00",
                                                (unsigned long long)i, file.u8(i)));
            return false;
        }
        uint64_t pos = i + 1, count = 0;
        if (!read_vli(file, pos, crc_at, count)) {
            broken("xz.index.records", "the index's number of records is malformed");
            return false;
        }
        // `count` comes from the file and may be huge, but nothing is reserved for it: the loop
        // ends at the first record that does not fit before crc_at.
        for (uint64_t n = 0; n < count; n++) {
            // The braces zero the fields, so header_read and decoded start out false.
            xz_block_facts b{};
            if (!read_vli(file, pos, crc_at, b.unpadded_size) ||
                !read_vli(file, pos, crc_at, b.uncompressed_size)) {
                broken("xz.index.records",
                       format("record %llu of %llu is malformed or runs past the index",
                              (unsigned long long)n + 1, (unsigned long long)count));
                return false;
            }
            if (b.unpadded_size < MINIMUM_UNPADDED_SIZE || b.unpadded_size > file.size()) {
                broken("xz.index.records",
                       format("record %llu gives an impossible unpadded size %llu",
                              (unsigned long long)n + 1, (unsigned long long)b.unpadded_size));
                return false;
            }
            s.uncompressed_size += b.uncompressed_size;
            // A sum that wrapped is smaller than its last addend, so it is pinned to the maximum.
            // It stays there: adding 5 to the maximum gives 4, which is below 5 and is pinned
            // again.
            if (s.uncompressed_size < b.uncompressed_size) s.uncompressed_size = UINT64_MAX;
            s.blocks.push_back(b);
        }
        // Padding only fills the index to a multiple of four, so it is three bytes at most. More
        // than that means the records and their count disagree.
        if (crc_at - pos >= 4) {
            broken("xz.index.records", format("the index holds %llu bytes after its records",
                                              (unsigned long long)(crc_at - pos)));
            return false;
        }
        if (!file.all_zero(pos, crc_at - pos))
            padding_at = pos; // weighed once the data are decoded
        return true;
    }

    // Non-zero bytes after the records are the padding's fault only while the records hold: a
    // misread record ends early and leaves its last bytes where the padding should be.
    void weigh_index_padding(bool records_hold) {
        if (padding_at && records_hold)
            broken("xz.index.padding", format("the index padding at 0x%llx is not zero",
                                              (unsigned long long)*padding_at));
    }

    bool header_magic_at(uint64_t h) const {
        return std::memcmp(file.at(h, 6), HEADER_MAGIC, 6) == 0;
    }

    // A stream header (its magic, and its CRC32 over its flags) between the lowest start and
    // the blocks' least end, the one nearest to `near`.
    std::optional<uint32_t> find_stream_header(uint64_t blocks_end, uint64_t near) const {
        std::optional<uint32_t> found;
        // `h` has 64 bits, so adding the header's length cannot wrap near the top of the 32-bit
        // range.
        for (uint64_t h = lowest_start; h + STREAM_HEADER_BYTES <= blocks_end; h++) {
            // The single-byte test comes first because it rejects most offsets without a
            // comparison or a CRC32.
            if (file.u8(h) != HEADER_MAGIC[0] || !header_magic_at(h) ||
                crc32_of(file, h + 6, 2) != file.le32(h + 8))
                continue;
            auto distance = [&](uint64_t x) { return x > near ? x - near : near - x; };
            // The strict comparison keeps the lower offset when two headers are equally near.
            if (!found || distance(h) < distance(*found)) found = uint32_t(h);
        }
        return found;
    }

    // Needs s.start and the footer's s.check. A bad magic is reported but does not stop the
    // method, because the flags have a CRC32 of their own.
    void read_stream_header() {
        uint32_t h = s.start;
        if (!header_magic_at(h))
            broken(
                "xz.header.magic",
                format("no XZ header magic at 0x%x, where the index puts the stream's start", h));
        if (crc32_of(file, h + 6, 2) != file.le32(h + 8)) {
            broken("xz.header.crc",
                   format("the stream header's CRC32 at 0x%x does not match its flags", h + 8));
            return;
        }
        uint8_t flag0 = file.u8(h + 6), flag1 = file.u8(h + 7);
        if (flag0 != 0 || (flag1 & 0xF0))
            broken("xz.header.flags",
                   format("stream flags %02x %02x set reserved bits", flag0, flag1));
        else if (flag1 != s.check) {
            // Reached only when the CRC32 holds and no reserved bit is set, so flags_differ means
            // that two well-formed fields contradict each other.
            broken("xz.flags_match", format("the header's check %s differs from the footer's %s",
                                            xz_check_name(flag1), xz_check_name(s.check)));
            flags_differ = true;
        }
    }

    // Needs b.offset and the index's sizes. Each failed rule returns at once, and header_read is
    // set on the last line only, so a block that breaks any of these rules is never decoded.
    // `number` counts from 1, for messages.
    void read_block_header(xz_block_facts& b, size_t number) {
        uint32_t o = b.offset, checked = check_size(s.check);
        unsigned long long n = number;
        uint8_t size_byte = file.u8(o);
        uint64_t header_size = (uint64_t(size_byte) + 1) * 4;
        // The unpadded size is header, data and check together. Demanding more than header and
        // check leaves at least one data byte and keeps the subtractions below from wrapping.
        if (size_byte == 0 || header_size + checked >= b.unpadded_size) {
            broken(
                "xz.block.header",
                format(
                    "block %llu at 0x%x: header size byte %02x does not fit its unpadded size %llu",
                    n, o, size_byte, (unsigned long long)b.unpadded_size));
            return;
        }
        uint64_t crc_at = o + header_size - 4;
        if (crc32_of(file, o, crc_at - o) != file.le32(crc_at)) {
            broken("xz.block.crc",
                   format("block %llu: the header's CRC32 at 0x%llx does not match the header", n,
                          (unsigned long long)crc_at));
            return;
        }
        uint8_t flags = file.u8(o + 1);
        // The low two bits hold the number of filters less one, 0x40 and 0x80 announce the two
        // optional sizes, and the four bits between are reserved.
        if (flags & 0x3C) {
            broken("xz.block.flags",
                   format("block %llu: block flags %02x set reserved bits", n, flags));
            return;
        }
        uint64_t pos = o + 2, value = 0;
        if (flags & 0x40) {
            bool read = read_vli(file, pos, crc_at, value);
            // With an unpadded size of 100, a 12-byte header and a 4-byte check, the recorded size
            // must be 84.
            if (!read || value != b.unpadded_size - header_size - checked) {
                broken("xz.block.sizes",
                       format("block %llu: compressed size %llu does not match the index's %llu", n,
                              (unsigned long long)value,
                              (unsigned long long)(b.unpadded_size - header_size - checked)));
                return;
            }
        }
        if (flags & 0x80) {
            if (!read_vli(file, pos, crc_at, value)) {
                broken("xz.block.sizes",
                       format("block %llu: the uncompressed size is malformed", n));
                return;
            }
            b.header_uncompressed_size = value; // weighed once the data are decoded
        }
        if (!read_filters(b, number, (flags & 3) + 1, pos, crc_at)) return;
        // read_filters has advanced `pos` past the last filter, so what remains before the CRC32
        // must be padding.
        if (!file.all_zero(pos, crc_at - pos)) {
            broken("xz.block.header_padding",
                   format("block %llu: the header padding at 0x%llx is not zero", n,
                          (unsigned long long)pos));
            return;
        }
        // The padding lies between the data and the check, though the unpadded size leaves it out.
        // For an unpadded size of 101 with a 4-byte check, the data end 97 bytes into the block,
        // three zeros follow and the check begins at 100.
        uint64_t padding = o + b.unpadded_size - checked;
        if (!file.all_zero(padding, align4(b.unpadded_size) - b.unpadded_size)) {
            broken("xz.block.padding", format("block %llu: the block padding at 0x%llx is not zero",
                                              n, (unsigned long long)padding));
            return;
        }
        b.header_read = true;
    }

    // The decoder takes LZMA2, optionally after the ARM branch converter (with
    // no properties or a 4-byte start offset that is a multiple of 4).
    bool read_filters(xz_block_facts& b, size_t number, int count, uint64_t& pos, uint64_t limit) {
        // Four slots suffice, as the caller derives `count` from two bits plus one.
        uint64_t ids[4] = {}, props[4] = {};
        uint32_t values[4] = {};
        for (int i = 0; i < count; i++) {
            // The order matters: `pos` stands behind both numbers when the property length is
            // compared with the bytes left, so the skip below cannot pass `limit`.
            if (!read_vli(file, pos, limit, ids[i]) || !read_vli(file, pos, limit, props[i]) ||
                props[i] > limit - pos) {
                broken("xz.block.filters",
                       format("block %zu: filter %d's flags are malformed", number, i));
                return false;
            }
            // Gathers at most four property bytes, lowest first. Longer properties are still
            // skipped whole, and the length tests below refuse them.
            for (uint64_t k = 0; k < props[i] && k < 4; k++)
                values[i] |= uint32_t(file.u8(pos + k)) << (8 * k);
            pos += props[i];
        }
        bool arm = count == 2 && ids[0] == FILTER_ARM &&
                   (props[0] == 0 || (props[0] == 4 && values[0] % 4 == 0));
        int last = count - 1;
        bool lzma2 = ids[last] == FILTER_LZMA2 && props[last] == 1 &&
                     values[last] <= LZMA2_LARGEST_DICTIONARY;
        if (!lzma2 || (count == 2 && !arm) || count > 2) {
            std::string chain;
            for (int i = 0; i < count; i++)
                chain += format("%s0x%llx (%llu property bytes)", i ? ", " : "",
                                (unsigned long long)ids[i], (unsigned long long)props[i]);
            broken("xz.block.filters",
                   format("block %zu: filters %s; the decoder takes LZMA2, optionally after "
                          "the ARM branch converter",
                          number, chain.c_str()));
            return false;
        }
        // Two filters can only mean the ARM converter in front of LZMA2 here. Without property
        // bytes values[0] is still 0, which is the start offset then.
        b.filters.arm_filter = count == 2;
        b.filters.arm_start_offset = b.filters.arm_filter ? values[0] : 0;
        b.filters.dictionary_size = dictionary_size(uint8_t(values[last]));
        return true;
    }

    // The block's data, from its header to its padding, and then its check.
    void decode_block(xz_block_facts& b, size_t number, const xz_decode_settings& decoding) {
        unsigned long long n = number;
        uint32_t checked = check_size(s.check);
        uint64_t data = b.offset + (uint64_t(file.u8(b.offset)) + 1) * 4;
        uint64_t data_end = b.offset + b.unpadded_size - checked;
        // The larger claim wins, so the decode goes far enough to judge both. With 1000 in the
        // index and 1200 from the caller, 1100 bytes still decode whole and show the index to be
        // off.
        uint64_t limit = std::max(b.uncompressed_size, decoding.limit);
        xz_block_decoding d =
            decoding.decode(file.at(data, data_end - data), data_end - data, b.filters, limit);
        using outcome = xz_block_decoding::outcome;
        switch (d.result) {
        case outcome::corrupt:
            broken("xz.block.data",
                   format("block %llu: liblzma refuses the compressed data at 0x%llx", n,
                          (unsigned long long)(data + d.consumed)));
            return;
        case outcome::ends_early:
            broken("xz.block.data",
                   format("block %llu: the compressed data end at 0x%llx, %llu bytes before the "
                          "block's padding and check",
                          n, (unsigned long long)(data + d.consumed),
                          (unsigned long long)(data_end - data - d.consumed)));
            return;
        case outcome::no_end:
            broken("xz.block.data",
                   format("block %llu: the compressed data reach the block's padding at 0x%llx "
                          "without their end marker",
                          n, (unsigned long long)data_end));
            return;
        // Passing the limit is no finding here: the data were decodable, and the caller weighs the
        // size.
        case outcome::over_limit:
        case outcome::whole:
            break;
        }
        b.decoded = true;
        b.decoded_size = d.size;
        b.decoded_past_limit = d.result == outcome::over_limit;
        // A decode stopped at the limit has a CRC32 over part of the output only, so it cannot be
        // compared with the stored one.
        if (b.decoded_past_limit || s.check != CHECK_CRC32) return;
        // The check sits at the end of the padded block: for an unpadded size of 101, at 104 - 4 =
        // 100.
        uint64_t check_at = b.offset + align4(b.unpadded_size) - checked;
        if (file.le32(check_at) != d.crc32)
            broken("xz.block.check",
                   format("block %llu: the CRC32 at 0x%llx is 0x%08x, but the %llu decoded bytes "
                          "give 0x%08x",
                          n, (unsigned long long)check_at, file.le32(check_at),
                          (unsigned long long)d.size, d.crc32));
    }

    // The uncompressed size a block header records is wrong when it differs from the index's
    // and from what the data decode to (when the data decode to it, the index is wrong).
    void weigh_header_size(const xz_block_facts& b, size_t number) {
        // header_uncompressed_size may be set although a later rule of the header failed;
        // header_read keeps such a value out.
        if (!b.header_read || !b.header_uncompressed_size) return;
        uint64_t h = *b.header_uncompressed_size;
        if (h == b.uncompressed_size || (b.decoded && h == b.decoded_size)) return;
        broken("xz.block.sizes",
               format("block %zu: uncompressed size %llu matches neither the index's %llu%s",
                      number, (unsigned long long)h, (unsigned long long)b.uncompressed_size,
                      b.decoded ? " nor what the data decode to" : ""));
    }
};

} // namespace

const char* xz_check_name(uint8_t check) {
    switch (check) {
    case 0x00:
        return "none";
    case 0x01:
        return "CRC32";
    case 0x04:
        return "CRC64";
    case 0x0A:
        return "SHA-256";
    default:
        return "a reserved check";
    }
}

// Returns whatever was learned up to the point where the walk had to stop; footer_found,
// index_read, records_fit and decoded tell how far it came.
xz_stream_facts read_xz_stream(const image_bytes& file, uint32_t end, uint32_t lowest_start,
                               const xz_decode_settings& decoding) {
    xz_stream_facts s;
    s.end = end;
    reader r(file, s, lowest_start);
    // The second test must precede the subtraction, which would wrap for an end below
    // lowest_start. A range that fails returns without any finding.
    if (end > file.size() || end < lowest_start ||
        end - lowest_start < STREAM_HEADER_BYTES + STREAM_FOOTER_BYTES)
        return s;
    uint64_t index_size = r.read_footer();
    if (index_size == 0) return s;
    uint64_t f = end - STREAM_FOOTER_BYTES, i = f - index_size;
    if (!r.read_index(i, f)) return s;

    uint64_t blocks_size = 0;
    // Blocks occupy their padded size in the file, while the index lists them unpadded.
    for (const auto& b : s.blocks)
        blocks_size += align4(b.unpadded_size);
    if (blocks_size > i - lowest_start - STREAM_HEADER_BYTES) {
        r.broken("xz.index.records",
                 format("the %zu blocks the index lists (%llu bytes) would begin before 0x%x",
                        s.blocks.size(), (unsigned long long)blocks_size, lowest_start));
        return s;
    }
    // An index at 0x1000 after 0x800 bytes of blocks puts the header at 0x1000 - 0x800 - 0xC =
    // 0x7F4. The test above keeps this from going below lowest_start.
    s.start = uint32_t(i - blocks_size - STREAM_HEADER_BYTES);
    s.index_read = true;
    // Blocks that do not lead back to a stream header, where one lies elsewhere, are the
    // records' fault: the stream begins there, and its blocks cannot be told apart.
    if (!r.header_magic_at(s.start))
        if (auto found = r.find_stream_header(i, s.start)) {
            r.broken("xz.index.records",
                     format("the %zu blocks the index lists take %llu bytes, but the stream "
                            "header at 0x%x leaves %llu bytes for them",
                            s.blocks.size(), (unsigned long long)blocks_size, *found,
                            (unsigned long long)(i - *found - STREAM_HEADER_BYTES)));
            s.start = *found;
            s.records_fit = false;
            r.read_stream_header();
            return s;
        }
    r.read_stream_header();
    // With two checks named, the blocks cannot be read by either.
    if (r.flags_differ) {
        // The records led to a header whose CRC32 holds, so they count as right even though no
        // data will be decoded.
        r.weigh_index_padding(true);
        return s;
    }
    if (s.check != CHECK_NONE && s.check != CHECK_CRC32)
        r.broken("xz.check", format("integrity check %s; the decoder takes none or CRC32",
                                    xz_check_name(s.check)));
    uint64_t offset = s.start + STREAM_HEADER_BYTES;
    // Offsets advance by the index's sizes, not by anything a block header says, so one bad header
    // does not misplace the blocks after it.
    for (size_t n = 0; n < s.blocks.size(); n++) {
        s.blocks[n].offset = uint32_t(offset);
        r.read_block_header(s.blocks[n], n + 1);
        offset += align4(s.blocks[n].unpadded_size);
    }
    // The decoder refuses other checks whatever the data hold.
    bool decodable = s.check == CHECK_NONE || s.check == CHECK_CRC32;
    // A stream without blocks keeps this value: with an accepted check it counts as decoded, to 0
    // bytes.
    s.decoded = decodable;
    bool records_hold = true;
    for (size_t n = 0; n < s.blocks.size(); n++) {
        auto& b = s.blocks[n];
        if (decodable && b.header_read) r.decode_block(b, n + 1, decoding);
        r.weigh_header_size(b, n + 1);
        s.decoded = s.decoded && b.decoded;
        s.decoded_size += b.decoded_size;
        // A block that failed to decode says nothing about its record, so only a decoded size that
        // differs counts against the records.
        records_hold = records_hold && (!b.decoded || b.decoded_size == b.uncompressed_size);
    }
    // Must follow the loop, which settles whether the records hold.
    r.weigh_index_padding(records_hold);
    return s;
}
