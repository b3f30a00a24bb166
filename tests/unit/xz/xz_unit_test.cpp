// The XZ decoder compiled as for the image, run under qemu-arm: the three
// blocks of memory it takes, the stack it uses, streams made by the xz tool
// and hand-made ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/recording_hooks.h"
#include "tests/support/stack_meter.h"
#include "tests/unit/support/test_files.h"
#include "xz/crc32.h"
#include "xz/xz.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes read_file(const std::string& name) {
    return test_files::stream(name);
}

struct decode {
    xz_dec* dec;
    const bytes* in;
    bytes* out;
    size_t out_size;
    xz_buf buf;
    xz_ret ret;
};

void run(void* p) {
    decode& d = *static_cast<decode*>(p);
    d.buf = {d.in->data(), 0, d.in->size(), d.out->data(), 0, d.out_size};
    d.ret = xz_dec_run(d.dec, &d.buf);
}

// Decodes input into out, which is declared as out_size bytes (its own size
// by default); gives the result and the stack that xz_dec_run used.
xz_ret decode_stream(const bytes& input, bytes& out, size_t* stack = nullptr,
                     size_t* in_pos = nullptr, size_t out_size = 0) {
    xz_crc32_init();
    decode d{xz_dec_init(XZ_SINGLE, 0),        &input, &out,
             out_size ? out_size : out.size(), {},     XZ_MEM_ERROR};
    if (!d.dec) return XZ_MEM_ERROR;
    const size_t used = stack_high_water(run, &d);
    if (stack) *stack = used;
    if (in_pos) *in_pos = d.buf.in_pos;
    xz_dec_end(d.dec);
    return d.ret;
}

TEST(xz_unit, fills_the_crc32_table) {
    xz_crc32_init();
    EXPECT_EQ(crc32_lookup[0], 0u);
    EXPECT_EQ(crc32_lookup[1], 0x77073096u);
    EXPECT_EQ(crc32_lookup[128], 0xEDB88320u);
    EXPECT_EQ(crc32_lookup[255], 0x2D02EF8Du);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(xz::crc32(check, sizeof check, 0), 0xCBF43926u);
}

TEST(xz_unit, takes_three_blocks_of_at_most_29_kib) {
    hooks.clear();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(hooks.sizes.size(), 3u);
    EXPECT_LE(hooks.total(), 29u * 1024);
    std::printf("xz_dec_init: blocks of %d, %d and %d bytes, %zu in all\n", hooks.sizes[0],
                hooks.sizes[1], hooks.sizes[2], hooks.total());
    xz_dec_end(s);
    EXPECT_EQ(hooks.releases, 3);
    EXPECT_EQ(hooks.live, 0);

    // Every failing request: null, and all that was taken given back.
    for (int fail_after = 0; fail_after < 3; ++fail_after) {
        hooks.clear();
        hooks.fail_after = fail_after;
        EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
        EXPECT_EQ(hooks.live, 0) << "failing request " << fail_after;
        EXPECT_EQ(hooks.releases, fail_after);
    }

    // The multi-call modes are refused without taking memory.
    for (xz_mode mode : {XZ_PREALLOC, XZ_DYNALLOC}) {
        hooks.clear();
        EXPECT_EQ(xz_dec_init(mode, 1 << 20), nullptr);
        EXPECT_TRUE(hooks.sizes.empty());
    }
    hooks.clear();
    xz_dec_end(nullptr);
    EXPECT_EQ(hooks.releases, 0);
}

TEST(xz_unit, decodes_streams_of_the_xz_tool_on_a_small_stack) {
    const bytes kernel = read_file("kernel.bin");
    for (const char* name : {"payload.xz", "plain.xz", "blocks.xz"}) {
        SCOPED_TRACE(name);
        bytes input = read_file(name);
        const size_t stream_size = input.size();
        // The payload's size word follows the stream and must stay unread.
        for (int i = 0; i < 4; ++i)
            input.push_back(uint8_t(kernel.size() >> (8 * i)));
        // The output size without limit, as the image gives it.
        bytes out(kernel.size());
        size_t stack = 0, in_pos = 0;
        ASSERT_EQ(decode_stream(input, out, &stack, &in_pos, 0xFFFFFFFF), XZ_STREAM_END);
        EXPECT_EQ(in_pos, stream_size);
        EXPECT_TRUE(out == kernel);
        std::printf("%s: stack high-water mark %zu bytes\n", name, stack);
        EXPECT_LT(stack, 768u);
    }
}

// Matches are copied by whole words where the bytes allow; an output that
// does not start on a word boundary puts the source and the destination of
// each match, and the dictionary's first bytes, at every alignment.
TEST(xz_unit, decodes_into_an_output_at_any_alignment) {
    const bytes kernel = read_file("kernel.bin");
    const bytes input = read_file("payload.xz");
    for (size_t skew : {size_t(1), size_t(2), size_t(3)}) {
        SCOPED_TRACE(skew);
        bytes room(kernel.size() + skew);
        xz_crc32_init();
        xz_dec* dec = xz_dec_init(XZ_SINGLE, 0);
        ASSERT_NE(dec, nullptr);
        xz_buf b{input.data(), 0, input.size(), room.data() + skew, 0, kernel.size()};
        EXPECT_EQ(xz_dec_run(dec, &b), XZ_STREAM_END);
        xz_dec_end(dec);
        EXPECT_EQ(b.out_pos, kernel.size());
        EXPECT_TRUE(bytes(room.begin() + ptrdiff_t(skew), room.end()) == kernel);
    }
}

// Hand-made streams whose range coder reaches, at the last direct bit of a
// far distance, a code of at least the range + 2^31: the bit is the sign of
// code - range, not the borrow of the subtraction. liblzma decodes the first
// to 13,483,182 bytes and refuses the second.
TEST(xz_unit, takes_a_direct_bit_from_the_sign_of_the_difference) {
    const struct {
        const char* name;
        xz_ret ret;
        size_t out_pos;
    } cases[] = {{"xz-direct-bit-valid.xz", XZ_STREAM_END, 13483182},
                 {"xz-direct-bit-corrupt.xz", XZ_DATA_ERROR, 0}};
    for (const auto& c : cases) {
        const bytes input = test_files::read(std::string(QUARN_XZ_TEST_DATA "/") + c.name);
        bytes out(16 << 20);
        xz_crc32_init();
        xz_dec* dec = xz_dec_init(XZ_SINGLE, 0);
        ASSERT_NE(dec, nullptr);
        xz_buf b{input.data(), 0, input.size(), out.data(), 0, out.size()};
        EXPECT_EQ(xz_dec_run(dec, &b), c.ret) << c.name;
        xz_dec_end(dec);
        EXPECT_EQ(b.out_pos, c.out_pos) << c.name;
    }
}

TEST(xz_unit, finds_damage_and_cuts) {
    const bytes kernel = read_file("kernel.bin");
    const bytes payload = read_file("payload.xz");
    bytes out(kernel.size());
    // Damage in the header, in the compressed data and in the index.
    for (size_t at : {size_t(7), size_t(40), payload.size() / 2, payload.size() - 20}) {
        bytes damaged = payload;
        damaged[at] ^= 0x20;
        EXPECT_EQ(decode_stream(damaged, out), XZ_DATA_ERROR) << "byte " << at;
    }
    for (size_t size : {size_t(0), size_t(12), payload.size() / 3, payload.size() - 1}) {
        bytes cut(payload.begin(), payload.begin() + ptrdiff_t(size));
        EXPECT_EQ(decode_stream(cut, out), XZ_DATA_ERROR) << "cut to " << size;
    }
    bytes small(kernel.size() - 1);
    EXPECT_EQ(decode_stream(payload, small), XZ_BUF_ERROR);
}

} // namespace
