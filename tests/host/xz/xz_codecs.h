// The two decoders the host tests compare, each over exactly sized buffers,
// and the liblzma encoder that makes their streams.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <vector>

#include "xz/xz.h"

using bytes = std::vector<uint8_t>;

struct decode_result {
    int ret;   // xz_ret for ours, lzma_ret for liblzma
    bytes out; // the output produced (the whole buffer's worth on success)
    size_t in_pos;
    size_t out_pos;
};

// The output limit xz_dec_run is given: the buffer's size, or none at all
// (SIZE_MAX), as the image gives it.
enum class out_limit { buffer, none };

// Decodes with xz_dec_run in single-call mode: the input in a heap block of
// exactly its size, the output in a heap block of exactly out_size bytes,
// filled beforehand with 0xEB, the top byte of an ARM BL, so that a branch
// converter that looks past its block finds a branch there. Input bytes from
// readable on are poisoned: reading them is an error.
decode_result decode_ours(const bytes& stream, size_t out_size, out_limit limit = out_limit::buffer,
                          size_t readable = SIZE_MAX);

// Decodes one stream with lzma_stream_buffer_decode (no concatenation), with
// the same buffer sizes and a memory limit of 256 MiB.
decode_result decode_liblzma(const bytes& stream, size_t out_size);

// An .xz stream of data through the filter chain (terminated by LZMA_VLI_UNKNOWN).
bytes encode(const bytes& data, const lzma_filter* filters, lzma_check check);

// Raw filtered data without any container (for hand-built streams).
bytes encode_raw(const bytes& data, const lzma_filter* filters);
