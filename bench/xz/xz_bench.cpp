// Decoding speed of the XZ decoder against liblzma's buffer decoder, both
// single-call in one process on the same stream, made like the image's
// payload (CRC32, the ARM converter, LZMA2 preset 6 with a 32 MiB
// dictionary), from two kinds of data: 20 MiB of kernel-like data, and real
// ARM code, the armel libraries that the cross toolchain brings.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/recording_hooks.h"
#include "tests/support/stack_meter.h"
#include "tools/kernel_like/kernel_like.h"
#include "xz/xz.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr size_t DATA_SIZE = 20 << 20;
constexpr int RUNS = 7;
constexpr double GOAL = 1.3; // ours at least this much faster, best and median
constexpr const char* ARM_LIBRARIES = "/usr/arm-linux-gnueabi/lib";

// The shared libraries of the directory (regular files only, not their
// links), in name order, one after the other; empty when there are none.
bytes arm_libraries() {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(ARM_LIBRARIES, error))
        if (e.is_regular_file() && !e.is_symlink() &&
            e.path().filename().string().find(".so") != std::string::npos)
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    bytes data;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        data.insert(data.end(), std::istreambuf_iterator<char>(in),
                    std::istreambuf_iterator<char>());
    }
    return data;
}

bytes make_payload(const bytes& data) {
    lzma_options_lzma lzma;
    lzma_lzma_preset(&lzma, 6);
    lzma.dict_size = 32 << 20;
    lzma_filter filters[] = {
        {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    bytes out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(),
                                  out.data(), &pos, out.size()) != LZMA_OK) {
        std::fprintf(stderr, "xz_bench: encoding failed\n");
        std::exit(1);
    }
    out.resize(pos);
    return out;
}

struct job {
    xz_dec* dec;
    const bytes* stream;
    bytes* out;
    xz_ret ret;
};

void run_decoder(void* p) {
    job& j = *static_cast<job*>(p);
    xz_buf b{j.stream->data(), 0, j.stream->size(), j.out->data(), 0, j.out->size()};
    j.ret = xz_dec_run(j.dec, &b);
}

xz_ret decode_ours(const bytes& stream, bytes& out) {
    xz_crc32_init();
    job j{xz_dec_init(XZ_SINGLE, 0), &stream, &out, XZ_MEM_ERROR};
    if (j.dec) run_decoder(&j);
    xz_dec_end(j.dec);
    return j.ret;
}

bool decode_liblzma(const bytes& stream, bytes& out) {
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    return lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos, stream.size(),
                                     out.data(), &out_pos, out.size()) == LZMA_OK;
}

template <typename F> double seconds(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both decoders, taking turns so that a change in the machine's load falls
// on both alike; prints the speeds and the ratios against the goal.
bool compare(const char* name, const bytes& data) {
    const bytes stream = make_payload(data);
    bytes out(data.size());
    std::vector<double> ours, ref;
    for (int i = 0; i < RUNS; ++i) {
        ours.push_back(seconds([&] {
            if (decode_ours(stream, out) != XZ_STREAM_END) std::exit(1);
        }));
        ref.push_back(seconds([&] {
            if (!decode_liblzma(stream, out)) std::exit(1);
        }));
    }
    if (out != data) {
        std::fprintf(stderr, "xz_bench: wrong output on %s\n", name);
        return false;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(ref.begin(), ref.end());

    const double mb = double(data.size()) / 1e6;
    const double best = ref.front() / ours.front(), median = ref[RUNS / 2] / ours[RUNS / 2];
    std::printf("xz: %s, %.1f MiB, %zu bytes compressed (ARM, LZMA2 preset 6, 32 MiB, CRC32)\n",
                name, double(data.size()) / (1 << 20), stream.size());
    std::printf("xz:   ours    %7.1f MB/s best  %7.1f MB/s median\n", mb / ours.front(),
                mb / ours[RUNS / 2]);
    std::printf("xz:   liblzma %7.1f MB/s best  %7.1f MB/s median\n", mb / ref.front(),
                mb / ref[RUNS / 2]);
    std::printf("xz:   ratio ours/liblzma %.2f best  %.2f median (goal: %.2f for both: %s)\n", best,
                median, GOAL, best >= GOAL && median >= GOAL ? "met" : "not met");
    return true;
}

} // namespace

int main() {
    const bytes data = kernel_like_data(DATA_SIZE, 1);
    const bytes stream = make_payload(data);
    bytes out(data.size());
    xz_crc32_init();

    // Memory taken by xz_dec_init, and stack used by xz_dec_run.
    hooks.clear();
    job j{xz_dec_init(XZ_SINGLE, 0), &stream, &out, XZ_MEM_ERROR};
    const size_t allocated = hooks.total();
    const size_t blocks = hooks.sizes.size();
    size_t stack = j.dec ? stack_high_water(run_decoder, &j) : 0;
    xz_dec_end(j.dec);
    if (j.ret != XZ_STREAM_END || out != data) {
        std::fprintf(stderr, "xz_bench: the decoder failed (%d)\n", j.ret);
        return 1;
    }

    if (!compare("kernel-like data", data)) return 1;
    const bytes libraries = arm_libraries();
    if (libraries.empty())
        std::printf("xz: no ARM libraries in %s: the second payload is left out\n", ARM_LIBRARIES);
    else if (!compare("armel libraries", libraries))
        return 1;
    std::printf(
        "xz:   allocated %zu bytes in %zu blocks; stack high-water mark %zu bytes (native)\n",
        allocated, blocks, stack);
    return 0;
}
