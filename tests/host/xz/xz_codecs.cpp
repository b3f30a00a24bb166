/*
 * Runs a stream through either decoder and returns result code, final positions and output in one
 * form, so that callers can compare the two. Decoding errors come back in ret, while a failed
 * encode throws. Each decode works on fresh heap blocks, so that the address sanitizer sees a step
 * past their ends.
 */
#include "tests/host/xz/xz_codecs.h"

#include <sanitizer/asan_interface.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

std::unique_ptr<uint8_t[]> exact_copy(const bytes& data) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[data.size()]);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(block.get(), data.data(), data.size());
    return block;
}

} // namespace

decode_result decode_ours(const bytes& stream, size_t out_size, out_limit limit, size_t readable) {
    auto in = exact_copy(stream);
    // With 100 bytes and readable = 60, the last 40 are poisoned; the default SIZE_MAX poisons
    // none.
    const size_t poisoned = readable < stream.size() ? stream.size() - readable : 0;
    ASAN_POISON_MEMORY_REGION(in.get() + stream.size() - poisoned, poisoned);
    std::unique_ptr<uint8_t[]> out(new uint8_t[out_size]);
    std::memset(out.get(), 0xEB, out_size);
    // Fills the CRC32 table, which xz_dec_run needs for its checks.
    xz_crc32_init();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    if (!s) throw std::runtime_error("xz_dec_init failed");
    xz_buf b{in.get(),  0, stream.size(),
             out.get(), 0, limit == out_limit::none ? SIZE_MAX : out_size};
    decode_result r;
    r.ret = xz_dec_run(s, &b);
    xz_dec_end(s);
    ASAN_UNPOISON_MEMORY_REGION(in.get() + stream.size() - poisoned, poisoned);
    r.in_pos = b.in_pos;
    r.out_pos = b.out_pos;
    // On any other result out stays empty, though out_pos still tells how far the decoder got.
    if (r.ret == XZ_STREAM_END) r.out.assign(out.get(), out.get() + b.out_pos);
    return r;
}

decode_result decode_liblzma(const bytes& stream, size_t out_size) {
    auto in = exact_copy(stream);
    std::unique_ptr<uint8_t[]> out(new uint8_t[out_size]);
    uint64_t memlimit = 256u << 20;
    size_t in_pos = 0, out_pos = 0;
    decode_result r;
    r.ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.get(), &in_pos, stream.size(),
                                      out.get(), &out_pos, out_size);
    r.in_pos = in_pos;
    r.out_pos = out_pos;
    // The single-call decoder reports a finished stream as LZMA_OK, not LZMA_STREAM_END.
    if (r.ret == LZMA_OK) r.out.assign(out.get(), out.get() + out_pos);
    return r;
}

bytes encode(const bytes& data, const lzma_filter* filters, lzma_check check) {
    bytes out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    if (lzma_stream_buffer_encode(const_cast<lzma_filter*>(filters), check, nullptr, data.data(),
                                  data.size(), out.data(), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("lzma_stream_buffer_encode failed");
    out.resize(pos);
    return out;
}

bytes encode_raw(const bytes& data, const lzma_filter* filters) {
    // Room for data that grows: 8000 bytes get 8000 + 1000 + 1024 = 10024, and output beyond that
    // throws.
    bytes out(data.size() + data.size() / 8 + 1024);
    size_t pos = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos,
                               out.size()) != LZMA_OK)
        throw std::runtime_error("lzma_raw_buffer_encode failed");
    out.resize(pos);
    return out;
}
