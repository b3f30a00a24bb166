// The LZMA2 layer: the chunks of one block, each uncompressed or LZMA,
// with their dictionary, state and property resets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xz/lzma.h"
#include "xz/xz.h"

namespace xz {

// Dictionary size from the filter's property byte; false if it is invalid.
bool lzma2_dict_size(uint8_t props, uint32_t* dict_size);

// Decodes the LZMA2 data of one block from in[0, in_size) into out[0, out_size),
// up to and including its end byte; out is the start of the block's output.
// On XZ_STREAM_END *in_used and *out_used give the bytes taken and written;
// otherwise the result is XZ_DATA_ERROR or (output space exhausted) XZ_BUF_ERROR.
enum xz_ret lzma2_decode_block(lzma_dec& lzma, uint32_t dict_size, const uint8_t* in,
                               size_t in_size, size_t* in_used, uint8_t* out, size_t out_size,
                               size_t* out_used);

} // namespace xz
