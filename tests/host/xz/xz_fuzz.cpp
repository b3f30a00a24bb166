// Fuzz target of xz_dec_run in single-call mode, judged by xz_judge against
// liblzma and the model of the settings the decoder refuses. Each input is
// decoded into a buffer of OUT_SIZE bytes; what liblzma decodes is decoded
// again into a buffer of exactly its size, once with that size as the limit
// and once without limit (as the image decodes), and must be refused when
// the buffer is one byte short.
#include <cstdio>
#include <cstdlib>

#include "tests/host/xz/xz_reference.h"

namespace {

constexpr size_t OUT_SIZE = 1 << 16;

void judge(const bytes& input, const xz_reference& ref, size_t out_size, out_limit limit,
           const char* how) {
    const decode_result ours = decode_ours(input, out_size, limit);
    if (const char* wrong = xz_judge(ref, outcome_of(ours))) {
        std::fprintf(stderr, "xz_fuzz: %s (into %zu bytes, %s): ours %d, liblzma %s\n", wrong,
                     out_size, how, ours.ret, ref.decodes ? "decodes" : "refuses");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bytes input(data, data + size);
    const xz_reference ref = reference_of(input, OUT_SIZE);
    judge(input, ref, OUT_SIZE, out_limit::buffer, "limited to the buffer");
    if (!ref.judged || !ref.decodes) return 0;
    const size_t exact = size_t(ref.out_pos);
    judge(input, ref, exact, out_limit::buffer, "an exactly sized buffer");
    judge(input, ref, exact, out_limit::none, "an exactly sized buffer without limit");
    if (exact > 0)
        judge(input, reference_of(input, exact - 1), exact - 1, out_limit::buffer,
              "one byte short");
    return 0;
}
