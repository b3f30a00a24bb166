// The XZ decoder against liblzma: streams that liblzma makes decode to the
// same bytes; unsupported settings, corrupt and cut streams give the right
// errors; nothing is read or written outside the buffers (the sanitizers
// watch the exactly sized heap blocks of xz_codecs).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/host/xz/xz_reference.h"
#include "tests/host/xz/xz_streams.h"
#include "tests/unit/support/test_files.h"

namespace {

// Decodes with exactly sized buffers and expects the original bytes, the
// whole stream consumed, and liblzma to agree.
void expect_round_trip(const bytes& data, const bytes& stream, const std::string& what) {
    SCOPED_TRACE(what);
    decode_result ours = decode_ours(stream, data.size());
    ASSERT_EQ(ours.ret, XZ_STREAM_END);
    EXPECT_EQ(ours.in_pos, stream.size());
    ASSERT_EQ(ours.out.size(), data.size());
    // Compared inside EXPECT_TRUE, so that a mismatch does not print buffers of megabytes.
    EXPECT_TRUE(ours.out == data) << "output differs from the input";
    decode_result ref = decode_liblzma(stream, data.size());
    ASSERT_EQ(ref.ret, LZMA_OK);
    EXPECT_TRUE(ref.out == ours.out);
}

void expect_round_trips(const std::vector<round_trip>& streams) {
    for (const round_trip& t : streams)
        expect_round_trip(t.data, t.stream, t.name);
}

// The decoder's verdict must be the one liblzma and the model of its
// settings allow (see xz_judge).
void expect_same_verdict(const bytes& input, size_t out_size, const std::string& what) {
    const char* wrong =
        xz_judge(reference_of(input, out_size), outcome_of(decode_ours(input, out_size)));
    ASSERT_TRUE(wrong == nullptr) << what << ": " << wrong;
}

TEST(xz_decoder, decodes_what_liblzma_encodes) {
    expect_round_trips(streams_of_every_shape());
}

TEST(xz_decoder, decodes_every_preset) {
    expect_round_trips(streams_of_every_preset());
}

TEST(xz_decoder, decodes_every_kind_of_literal_and_position_context) {
    expect_round_trips(streams_of_every_literal_and_position_context());
}

TEST(xz_decoder, converts_arm_branches_from_any_start_offset) {
    expect_round_trips(streams_of_arm_start_offsets());
}

TEST(xz_decoder, decodes_streams_of_many_blocks) {
    expect_round_trips(streams_of_many_blocks());
}

// The converter takes every whole unit of a block, up to its last, and never
// the bytes after it: the output buffer around each block holds 0xEB too.
TEST(xz_decoder, converts_branches_up_to_the_last_whole_unit_of_every_block) {
    expect_round_trips(streams_with_branches_at_block_ends());
}

TEST(xz_decoder, stops_at_the_stream_footer) {
    for (const round_trip& t : streams_followed_by_more()) {
        SCOPED_TRACE(t.name);
        const size_t stream_size = decode_liblzma(t.stream, t.data.size()).in_pos;
        // Output space for a second stream too: it must stay unused; and
        // the bytes after the footer are poisoned: they must stay unread.
        decode_result r =
            decode_ours(t.stream, t.data.size() + 2000, out_limit::buffer, stream_size);
        ASSERT_EQ(r.ret, XZ_STREAM_END);
        EXPECT_EQ(r.in_pos, stream_size);
        EXPECT_LT(stream_size, t.stream.size());
        EXPECT_TRUE(r.out == t.data);
    }
}

TEST(xz_decoder, decodes_at_nonzero_buffer_positions) {
    const bytes data = make_data(kind::kernel, 5000, 9);
    bytes input(13, 0xAA);
    const bytes stream = compress(data);
    input.insert(input.end(), stream.begin(), stream.end());
    // The 0x55 bytes ahead of the output are compared afterwards, to see that the decoder wrote
    // nothing before out_pos.
    bytes out(data.size() + 21, 0x55);
    xz_crc32_init();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    // The sizes are end positions counted from the start of the buffers, not the bytes left:
    // out_size is 5021 here, with out_pos 21.
    xz_buf b{input.data(), 13, input.size(), out.data(), 21, out.size()};
    ASSERT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
    EXPECT_EQ(b.in_pos, input.size());
    EXPECT_EQ(b.out_pos, out.size());
    EXPECT_TRUE(bytes(out.begin() + 21, out.end()) == data);
    EXPECT_TRUE(bytes(out.begin(), out.begin() + 21) == bytes(21, 0x55));

    // A second call on the same decoder starts a fresh stream.
    b.in_pos = 13;
    b.out_pos = 21;
    ASSERT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
    EXPECT_TRUE(bytes(out.begin() + 21, out.end()) == data);
    xz_dec_end(s);
}

TEST(xz_decoder, reports_a_too_small_output_buffer) {
    // Random data ends up in uncompressed chunks and kernel-like data in LZMA chunks, so both ways
    // of writing output meet the limit.
    for (kind k : {kind::kernel, kind::random}) {
        const bytes data = make_data(k, 100000, 6);
        const bytes stream = compress(data);
        for (size_t size : {size_t(0), data.size() / 2, data.size() - 1}) {
            decode_result r = decode_ours(stream, size);
            EXPECT_EQ(r.ret, XZ_BUF_ERROR) << "output size " << size;
            EXPECT_EQ(r.in_pos, 0u);
        }
    }
}

TEST(xz_decoder, takes_an_output_size_without_limit) {
    // The image's caller gives out_size = 0xFFFFFFFF: the decoder may only
    // compare positions, never form out + out_size.
    const bytes data = make_data(kind::kernel, 70000, 13);
    const bytes stream = compress(data);
    for (size_t out_size : {size_t(0xFFFFFFFF), SIZE_MAX}) {
        // The block really has data.size() bytes while out_size claims more, so a write past the
        // real output shows under the sanitizer. decode_ours does not fit here, as it would
        // allocate out_size bytes. With SIZE_MAX, out + out_size would wrap round to one byte
        // before out.
        std::unique_ptr<uint8_t[]> out(new uint8_t[data.size()]);
        xz_crc32_init();
        xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
        ASSERT_NE(s, nullptr);
        xz_buf b{stream.data(), 0, stream.size(), out.get(), 0, out_size};
        EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
        EXPECT_EQ(b.out_pos, data.size());
        EXPECT_TRUE(bytes(out.get(), out.get() + data.size()) == data);
        xz_dec_end(s);
    }
}

TEST(xz_decoder, takes_null_buffers_of_size_zero) {
    const bytes empty_stream = compress(bytes());
    xz_crc32_init();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    // No input at all counts as a stream cut short, the same verdict as for the cuts further down.
    xz_buf none{nullptr, 0, 0, nullptr, 0, 0};
    EXPECT_EQ(xz_dec_run(s, &none), XZ_DATA_ERROR);
    xz_buf empty{empty_stream.data(), 0, empty_stream.size(), nullptr, 0, 0};
    EXPECT_EQ(xz_dec_run(s, &empty), XZ_STREAM_END);
    EXPECT_EQ(empty.in_pos, empty_stream.size());
    // in_pos lies beyond in_size, and an unsigned in_size - in_pos would be huge. The call must be
    // refused for its positions, with another error than the one for cut input.
    xz_buf past_end{empty_stream.data(), 5, 4, nullptr, 0, 0};
    EXPECT_EQ(xz_dec_run(s, &past_end), XZ_BUF_ERROR);
    xz_dec_end(s);
}

TEST(xz_decoder, rejects_unsupported_checks_and_filters) {
    for (const auto& [name, stream] : streams_with_unsupported_settings()) {
        EXPECT_EQ(decode_ours(stream, 20000).ret, XZ_OPTIONS_ERROR) << name;
        expect_same_verdict(stream, 20000, name);
    }
}

// Every field of a stream put together by hand, with its checks recomputed:
// the decoder's result, and liblzma's verdict on the same stream.
TEST(xz_decoder, judges_every_field_of_a_hand_built_stream) {
    for (const hand_case& c : hand_built_cases()) {
        EXPECT_EQ(decode_ours(c.stream, c.out_size).ret, c.expected) << c.what;
        expect_same_verdict(c.stream, c.out_size, c.what);
    }
}

TEST(xz_decoder, rejects_what_is_not_xz) {
    // The magic bytes are compared as far as the input goes, so a wrong byte decides even in an
    // input shorter than the magic. A short input whose bytes all match is a cut stream instead.
    const bytes not_xz[] = {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'},
                            {0xFD, '7', 'z', 'X', 'Z', 0x01, 0, 1, 0, 0, 0, 0},
                            {0x00},
                            {0xFD, '7', 'y'}};
    for (const bytes& input : not_xz)
        EXPECT_EQ(decode_ours(input, 100).ret, XZ_FORMAT_ERROR);
}

TEST(xz_decoder, every_changed_byte_gives_an_error_or_what_liblzma_decodes) {
    for (const auto& [name, stream] : small_streams()) {
        for (size_t i = 0; i < stream.size(); ++i) {
            for (uint8_t x : DAMAGE) {
                bytes damaged = stream;
                damaged[i] ^= x;
                expect_same_verdict(damaged, DAMAGED_OUT_SIZE,
                                    name + " byte " + std::to_string(i) + " ^ " +
                                        std::to_string(x));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Hand-made streams whose range coder reaches, at the last direct bit of a
// far distance, a code of at least the range + 2^31, which no encoder makes.
// liblzma takes such a bit from the sign of code - range; the borrow of the
// subtraction would refuse the first stream and decode the second to bytes
// that even match its CRC32.
TEST(xz_decoder, takes_a_direct_bit_from_the_sign_of_the_difference) {
    const struct {
        const char* name;
        int ours;
        lzma_ret ref;
    } cases[] = {{"xz-direct-bit-valid.xz", XZ_STREAM_END, LZMA_OK},
                 {"xz-direct-bit-corrupt.xz", XZ_DATA_ERROR, LZMA_DATA_ERROR}};
    for (const auto& c : cases) {
        const bytes stream = test_files::read(std::string(QUARN_XZ_TEST_DATA "/") + c.name);
        const size_t out_size = 16 << 20;
        decode_result ref = decode_liblzma(stream, out_size);
        ASSERT_EQ(ref.ret, c.ref) << c.name;
        decode_result ours = decode_ours(stream, out_size);
        EXPECT_EQ(ours.ret, c.ours) << c.name;
        EXPECT_TRUE(ours.out == ref.out) << c.name << ": decoded to other bytes";
        EXPECT_EQ(ours.in_pos, c.ours == XZ_STREAM_END ? stream.size() : 0u) << c.name;
    }
}

TEST(xz_decoder, every_cut_gives_a_data_error) {
    for (const auto& [name, stream] : small_streams()) {
        for (size_t size = 0; size < stream.size(); ++size) {
            bytes cut(stream.begin(), stream.begin() + ptrdiff_t(size));
            decode_result r = decode_ours(cut, DAMAGED_OUT_SIZE);
            ASSERT_EQ(r.ret, XZ_DATA_ERROR) << name << " cut to " << size;
        }
    }
}

} // namespace
