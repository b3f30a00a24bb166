// xz_replay CASES...: the image's own decoder (its objects as the image links
// them: A32 range decoder, aligned-word match copy, four-byte CRC-32 step)
// under qemu-arm, on the cases that xz-streams wrote with liblzma's verdicts:
// the differential test's streams and their variants, and a fuzz corpus.
// Every input and output sits right below a page that may not be touched.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "tests/support/recording_hooks.h"
#include "tests/support/xz_replay.h"
#include "tests/unit/support/guarded_bytes.h"
#include "tests/unit/support/test_files.h"
#include "xz/xz.h"

namespace {

std::vector<std::string> case_files;
std::string current; // the case running, for a fault's report

// A fault (a read or write past a buffer) ends the program: name the case first.
void report_fault(int sig) {
    const char head[] = "xz_replay: fault in ";
    (void)!write(2, head, sizeof head - 1);
    (void)!write(2, current.data(), current.size());
    (void)!write(2, "\n", 1);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

xz_outcome run(const std::vector<uint8_t>& input, const xz_replay_case& c) {
    guarded_bytes in(input);
    // Filled with 0xEB, the top byte of a BL: a branch converter that looks
    // past its block finds a branch there.
    guarded_bytes out(std::vector<uint8_t>(c.buffer_size, 0xEB));
    xz_crc32_init();
    xz_dec* dec = xz_dec_init(XZ_SINGLE, 0);
    if (!dec) return {XZ_MEM_ERROR, 0, 0, 0};
    xz_buf b{in.data(), 0, input.size(), out.data(), 0, c.no_limit ? SIZE_MAX : c.buffer_size};
    const int ret = xz_dec_run(dec, &b);
    xz_dec_end(dec);
    return {ret, b.out_pos, ret == XZ_STREAM_END ? xz_digest(out.data(), b.out_pos) : 0, b.in_pos};
}

TEST(xz_replay, the_image_decoder_gets_the_host_verdict_on_every_case) {
    xz_replay_set set;
    for (const std::string& f : case_files)
        ASSERT_TRUE(set.add_from(test_files::read(f))) << "malformed cases in " << f;
    ASSERT_FALSE(set.cases.empty());
    std::signal(SIGSEGV, report_fault);
    std::signal(SIGBUS, report_fault);
    int failures = 0;
    for (const xz_replay_case& c : set.cases) {
        current = set.describe(c);
        hooks.clear();
        const xz_outcome ours = run(set.input(c), c);
        const char* wrong = xz_judge(c.ref, ours);
        EXPECT_TRUE(wrong == nullptr) << current << ": " << wrong << " (result " << ours.ret << ")";
        EXPECT_EQ(hooks.live, 0) << current << ": memory left taken";
        if ((wrong || hooks.live) && ++failures == 20) break;
    }
    std::printf("xz_replay: %zu cases of %zu streams\n", set.cases.size(), set.streams.size());
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    case_files.assign(argv + 1, argv + argc);
    return RUN_ALL_TESTS();
}
