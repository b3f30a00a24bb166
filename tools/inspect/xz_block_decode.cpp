#include "tools/inspect/xz_block_decode.h"

#include <algorithm>
#include <lzma.h>

xz_block_decoding decode_xz_block(const uint8_t* data, size_t size, const xz_block_filters& filters,
                                  uint64_t limit) {
    // A match reaches back at most to the block's first byte, and the decode
    // stops past `limit`: a dictionary of that size keeps every match that the
    // declared one allows, without reserving a declared 4 GiB.
    lzma_options_lzma lzma2{};
    lzma2.dict_size = uint32_t(std::min<uint64_t>(
        filters.dictionary_size, std::max<uint64_t>(LZMA_DICT_SIZE_MIN, limit + 1)));
    lzma_options_bcj arm{};
    arm.start_offset = filters.arm_start_offset;
    lzma_filter chain[3];
    int n = 0;
    if (filters.arm_filter) chain[n++] = {LZMA_FILTER_ARM, &arm};
    chain[n++] = {LZMA_FILTER_LZMA2, &lzma2};
    chain[n] = {LZMA_VLI_UNKNOWN, nullptr};

    xz_block_decoding d{xz_block_decoding::outcome::corrupt, 0, 0, 0};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, chain) != LZMA_OK) return d;
    s.next_in = data;
    s.avail_in = size;
    uint8_t out[1 << 16];
    for (;;) {
        s.next_out = out;
        s.avail_out = sizeof out;
        lzma_ret r = lzma_code(&s, LZMA_FINISH);
        size_t produced = sizeof out - s.avail_out;
        d.crc32 = lzma_crc32(out, produced, d.crc32);
        d.size += produced;
        if (d.size > limit) {
            d.result = xz_block_decoding::outcome::over_limit;
            d.size = limit + 1;
            break;
        }
        if (r == LZMA_STREAM_END) {
            d.result = s.avail_in ? xz_block_decoding::outcome::ends_early
                                  : xz_block_decoding::outcome::whole;
            break;
        }
        if (r == LZMA_BUF_ERROR) {
            d.result = xz_block_decoding::outcome::no_end;
            break;
        }
        if (r != LZMA_OK) break; // corrupt
    }
    d.consumed = s.total_in;
    lzma_end(&s);
    return d;
}
