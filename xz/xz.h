// Public interface of the XZ decoder: the interface of the XZ Embedded
// library. Only single-call mode is supported: the whole input and the whole
// output are handed over in one xz_dec_run, and the output buffer is the
// dictionary. Usable from freestanding code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum xz_mode {
    XZ_SINGLE = 0, // one call decodes one whole stream; the only mode supported
    XZ_PREALLOC,   // multi-call modes: xz_dec_init refuses them
    XZ_DYNALLOC,
};

enum xz_ret {
    XZ_OK = 0,            // not finished (never returned in single-call mode)
    XZ_STREAM_END,        // the stream and its footer were decoded and checked
    XZ_UNSUPPORTED_CHECK, // never returned: unsupported checks are XZ_OPTIONS_ERROR
    XZ_MEM_ERROR,         // never returned by xz_dec_run
    XZ_MEMLIMIT_ERROR,    // never returned by xz_dec_run
    XZ_FORMAT_ERROR,      // the input does not start with the stream header magic
    XZ_OPTIONS_ERROR,     // check, filters or flags this decoder does not support
    XZ_DATA_ERROR,        // corrupt data, or input that ends before the footer
    XZ_BUF_ERROR,         // the output buffer is too small, or a position is past its buffer
};

struct xz_buf {
    const uint8_t* in;
    size_t in_pos;
    size_t in_size;
    uint8_t* out;
    size_t out_pos;
    size_t out_size;
};

struct xz_dec;

// Fills crc32_lookup; must run before xz_dec_run.
void xz_crc32_init(void);

// Returns a decoder for mode XZ_SINGLE (dict_max is not used: the output is
// the dictionary), or null when memory runs out or for any other mode.
struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max);

// Decodes one stream from in[in_pos, in_size) to out[out_pos, out_size).
// On XZ_STREAM_END in_pos is just past the stream footer and out_pos just past
// the output; on any other result both are left as they were. Bytes after the
// footer are never read. Every call starts a fresh stream.
enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b);

// Gives the decoder's memory back; null is ignored.
void xz_dec_end(struct xz_dec* s);

#ifdef __cplusplus
}
#endif
