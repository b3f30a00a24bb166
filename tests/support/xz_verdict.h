// What the host knows about one decode of a stream (liblzma's verdict and a
// model of the settings the decoder refuses), and the judgement of the
// decoder's outcome against it. The differential test and the fuzzer judge
// natively, the replay judges the image's decoder under qemu-arm: all with
// this one judge.
#pragma once

#include <cstddef>
#include <cstdint>

struct xz_reference {
    bool judged;      // liblzma gave a verdict (none when the dictionary passes its memory limit)
    bool decodes;     // liblzma decodes the stream within the output limit; then:
    uint64_t out_pos; //   the bytes it writes,
    uint64_t digest;  //   their xz_digest,
    uint64_t in_pos;  //   and the input it takes (up to the stream footer)
    bool unsupported; // a setting the decoder refuses by design comes before any damage
    bool unsupported_first; // in the stream header or the first block's header, before
                            // anything the decoder could refuse otherwise
    bool not_xz;            // the input's first bytes (up to six) are not the header magic
};

// The decoder's result and positions after one xz_dec_run that started at
// in_pos = out_pos = 0, with the digest of out[0, out_pos).
struct xz_outcome {
    int ret;
    uint64_t out_pos;
    uint64_t digest;
    uint64_t in_pos;
};

// 64-bit FNV-1a, so that outputs compare by a word on both sides of the replay.
uint64_t xz_digest(const uint8_t* data, size_t size);

// Null when the outcome is one the reference allows, else what is wrong with it:
// - the decoder decodes exactly what liblzma decodes, to the same bytes and
//   the same end of input, except what uses an unsupported setting, which
//   it refuses with XZ_OPTIONS_ERROR (as it refuses any that comes first,
//   whatever liblzma finds after it);
// - XZ_OPTIONS_ERROR only for an unsupported setting, XZ_FORMAT_ERROR
//   exactly when the magic is wrong, and only the results the decoder knows;
// - a failure leaves both positions where they were.
const char* xz_judge(const xz_reference& ref, const xz_outcome& ours);
