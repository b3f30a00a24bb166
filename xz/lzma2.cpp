/*
 * Walks the chunks of one block, each led by a control byte that picks its kind and resets, until
 * a zero control byte. Both kinds append to the same output, which later chunks use as dictionary,
 * while the coder state in lzma carries over between LZMA chunks.
 */
#include "xz/lzma2.h"

namespace xz {

bool lzma2_dict_size(uint8_t props, uint32_t* dict_size) {
    if (props > 40) return false;
    *dict_size = props == 40 ? 0xFFFFFFFF : (2u | (props & 1)) << (props / 2 + 11);
    return true;
}

enum xz_ret lzma2_decode_block(lzma_dec& lzma, uint32_t dict_size, const uint8_t* in,
                               size_t in_size, size_t* in_used, uint8_t* out, size_t out_size,
                               size_t* out_used) {
    // A block starts with a dictionary reset, and the first LZMA chunk after
    // any dictionary reset brings properties.
    bool need_dict_reset = true;
    bool need_properties = true;
    const uint8_t* dict_start = out;
    size_t i = 0, o = 0;
    for (;;) {
        if (i == in_size) return XZ_DATA_ERROR;
        const uint32_t control = in[i++];
        if (control == 0) break;

        if (control >= 0xE0 || control == 1) {
            need_properties = true;
            need_dict_reset = false;
            dict_start = out + o;
        } else if (need_dict_reset) {
            return XZ_DATA_ERROR;
        }

        if (control >= 0x80) {
            if (in_size - i < 4) return XZ_DATA_ERROR;
            // The control byte's low five bits extend the size to 21 bits, stored minus one: 0xE1,
            // 0x00, 0xFF gives 0x100FF + 1 = 65792.
            const size_t unpacked = ((control & 0x1F) << 16 | uint32_t(in[i]) << 8 | in[i + 1]) + 1;
            const size_t packed = (uint32_t(in[i + 2]) << 8 | in[i + 3]) + 1;
            i += 4;
            // The properties byte is not counted in packed. Clearing need_properties takes a
            // control of at least 0xC0, which also resets the state below, so no block starts on a
            // previous block's probabilities.
            if (control >= 0xC0) {
                if (i == in_size || !lzma_set_properties(lzma, in[i])) return XZ_DATA_ERROR;
                ++i;
                need_properties = false;
            } else if (need_properties) {
                return XZ_DATA_ERROR;
            }
            if (control >= 0xA0) lzma_reset(lzma);
            if (packed > in_size - i) return XZ_DATA_ERROR;
            if (unpacked > out_size - o) return XZ_BUF_ERROR;
            if (!lzma_decode_chunk(lzma, in + i, packed, out + o, unpacked, dict_start, dict_size))
                return XZ_DATA_ERROR;
            i += packed;
            o += unpacked;
        } else {
            if (control > 2 || in_size - i < 2) return XZ_DATA_ERROR;
            const size_t size = (uint32_t(in[i]) << 8 | in[i + 1]) + 1;
            i += 2;
            if (size > in_size - i) return XZ_DATA_ERROR;
            if (size > out_size - o) return XZ_BUF_ERROR;
            __builtin_memcpy(out + o, in + i, size);
            i += size;
            o += size;
        }
    }
    *in_used = i;
    *out_used = o;
    return XZ_STREAM_END;
}

} // namespace xz
