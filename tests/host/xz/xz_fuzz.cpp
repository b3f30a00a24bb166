// Fuzz target of xz_dec_run in single-call mode, with liblzma as the judge:
// whatever the decoder accepts, liblzma must decode to the same bytes, and
// whatever liblzma decodes, the decoder must decode too unless it uses
// settings this decoder does not support.
#include <cstdio>
#include <cstdlib>

#include "tests/host/xz/xz_codecs.h"

namespace {

constexpr size_t OUT_SIZE = 1 << 16;

[[noreturn]] void fail(const char* what, int ours, int ref) {
    std::fprintf(stderr, "xz_fuzz: %s (ours %d, liblzma %d)\n", what, ours, ref);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bytes input(data, data + size);
    decode_result ours = decode_ours(input, OUT_SIZE);
    decode_result ref = decode_liblzma(input, OUT_SIZE);
    // A dictionary too large for liblzma's memory limit leaves it no verdict;
    // this decoder allocates no dictionary.
    if (ref.ret == LZMA_MEMLIMIT_ERROR || ref.ret == LZMA_MEM_ERROR) return 0;
    if (ours.ret == XZ_STREAM_END) {
        if (ref.ret != LZMA_OK) fail("decoded what liblzma rejects", ours.ret, ref.ret);
        if (ours.out != ref.out || ours.in_pos != ref.in_pos)
            fail("decoded to other bytes", ours.ret, ref.ret);
    } else if (ref.ret == LZMA_OK && ours.ret != XZ_OPTIONS_ERROR) {
        fail("rejected what liblzma decodes", ours.ret, ref.ret);
    }
    return 0;
}
