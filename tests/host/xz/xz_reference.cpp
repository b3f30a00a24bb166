#include "tests/host/xz/xz_reference.h"

#include <algorithm>

#include "xz/xz.h"

namespace {

constexpr uint8_t HEADER_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint64_t FILTER_ARM = 0x07;
constexpr uint64_t FILTER_LZMA2 = 0x21;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A multibyte integer of s[*at, end) as the format defines it: at most nine
// bytes, no null byte after the first. False when it is malformed.
bool vli(const bytes& s, size_t* at, size_t end, uint64_t* value) {
    *value = 0;
    for (size_t i = 0; i < 9 && *at + i < end; ++i) {
        const uint8_t b = s[*at + i];
        if (i > 0 && b == 0) return false;
        *value |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *at += i + 1;
            return true;
        }
    }
    return false;
}

// Bytes of a block's LZMA2 data from s[at] on, as liblzma's raw decoder
// measures them; 0 when it cannot decode them into out_limit bytes.
size_t lzma2_data_size(const bytes& s, size_t at, uint8_t dict_props, size_t out_limit) {
    // No match reaches farther back than the output, so a smaller dictionary
    // than declared decodes alike and spares the memory.
    const uint64_t declared =
        dict_props == 40 ? 0xFFFFFFFFu : uint64_t(2 | (dict_props & 1)) << (dict_props / 2 + 11);
    lzma_options_lzma lzma{};
    lzma.dict_size = uint32_t(std::clamp<uint64_t>(out_limit, LZMA_DICT_SIZE_MIN, declared));
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    bytes out(out_limit);
    size_t in_pos = 0, out_pos = 0;
    if (lzma_raw_buffer_decode(filters, nullptr, s.data() + at, &in_pos, s.size() - at, out.data(),
                               &out_pos, out.size()) != LZMA_OK)
        return 0;
    return in_pos;
}

} // namespace

unsupported_setting find_unsupported_setting(const bytes& s, size_t out_limit) {
    if (s.size() < 12 || !std::equal(HEADER_MAGIC, HEADER_MAGIC + 6, s.begin()) ||
        lzma_crc32(s.data() + 6, 2, 0) != le32(s.data() + 8))
        return unsupported_setting::none;
    // Reserved flags, or a check other than none and CRC32.
    const uint8_t reserved = s[6], check = s[7];
    if (reserved != 0 || check > 1) return unsupported_setting::first;
    const size_t check_size = check ? 4 : 0;

    // Blocks start on a multiple of four from the stream's start.
    for (size_t pos = 12; pos < s.size() && s[pos] != 0;) {
        const size_t header_size = (size_t(s[pos]) + 1) * 4;
        if (s.size() - pos < header_size) return unsupported_setting::none;
        const size_t crc_at = pos + header_size - 4;
        if (lzma_crc32(s.data() + pos, header_size - 4, 0) != le32(s.data() + crc_at))
            return unsupported_setting::none;
        // Reserved flags, more than two filters; the fields that follow must
        // read for the header to be well-formed.
        const uint8_t flags = s[pos + 1];
        const size_t count = (flags & 3) + 1;
        bool unsupported = (flags & 0x3C) || count > 2;
        size_t at = pos + 2;
        uint64_t compressed = 0, uncompressed;
        bool well_formed = (!(flags & 0x40) || vli(s, &at, crc_at, &compressed)) &&
                           (!(flags & 0x80) || vli(s, &at, crc_at, &uncompressed));
        // LZMA2 last, with a dictionary of at most 4 GiB - 1; ahead of it
        // only the ARM converter, with no start offset or one of whole units.
        uint8_t dict = 0;
        for (size_t i = 0; i < count && well_formed; ++i) {
            uint64_t id, props_size;
            well_formed = vli(s, &at, crc_at, &id) && vli(s, &at, crc_at, &props_size) &&
                          props_size <= crc_at - at;
            if (!well_formed) break;
            const uint8_t* props = &s[at];
            at += size_t(props_size);
            if (i + 1 == count) {
                if (id != FILTER_LZMA2 || props_size != 1 || props[0] > 40)
                    unsupported = true;
                else
                    dict = props[0];
            } else if (id != FILTER_ARM || (props_size != 0 && props_size != 4) ||
                       (props_size == 4 && le32(props) % 4 != 0)) {
                unsupported = true;
            }
        }
        // Header padding that is not null: a field unknown here.
        if (well_formed && !std::all_of(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(crc_at),
                                        [](uint8_t b) { return b == 0; }))
            unsupported = true;
        // Nothing can fail before a whole first block header.
        if (unsupported)
            return well_formed && pos == 12 ? unsupported_setting::first
                                            : unsupported_setting::later;
        if (!well_formed) return unsupported_setting::none;

        pos = crc_at + 4;
        const size_t data_size = (flags & 0x40) ? size_t(std::min<uint64_t>(compressed, s.size()))
                                                : lzma2_data_size(s, pos, dict, out_limit);
        if (data_size == 0 || s.size() - pos < data_size) return unsupported_setting::none;
        pos = ((pos + data_size + 3) & ~size_t(3)) + check_size;
    }
    return unsupported_setting::none;
}

xz_reference reference_of(const bytes& stream, size_t out_limit) {
    const decode_result ref = decode_liblzma(stream, out_limit);
    xz_reference r{};
    r.judged = ref.ret != LZMA_MEMLIMIT_ERROR && ref.ret != LZMA_MEM_ERROR;
    r.decodes = ref.ret == LZMA_OK;
    if (r.decodes) {
        r.out_pos = ref.out.size();
        r.digest = xz_digest(ref.out.data(), ref.out.size());
        r.in_pos = ref.in_pos;
    }
    const unsupported_setting u = find_unsupported_setting(stream, out_limit);
    r.unsupported = u != unsupported_setting::none;
    r.unsupported_first = u == unsupported_setting::first;
    const size_t n = std::min(stream.size(), sizeof HEADER_MAGIC);
    r.not_xz = n != 0 && !std::equal(stream.begin(), stream.begin() + ptrdiff_t(n), HEADER_MAGIC);
    return r;
}

xz_outcome outcome_of(const decode_result& r) {
    return {r.ret, r.out_pos, xz_digest(r.out.data(), r.out.size()), r.in_pos};
}
