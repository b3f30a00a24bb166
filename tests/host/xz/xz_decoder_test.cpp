// The XZ decoder against liblzma: streams that liblzma makes decode to the
// same bytes; unsupported settings, corrupt and cut streams give the right
// errors; nothing is read or written outside the buffers (the sanitizers
// watch the exactly sized heap blocks of xz_codecs).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "tests/host/xz/xz_codecs.h"
#include "tests/unit/support/test_files.h"
#include "tools/kernel_like/kernel_like.h"

namespace {

enum class kind { kernel, random, zeros, mixed };

bytes random_data(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes data(size);
    for (auto& b : data)
        b = uint8_t(rng());
    return data;
}

bytes make_data(kind k, size_t size, uint32_t seed = 1) {
    switch (k) {
    case kind::kernel:
        return kernel_like_data(size, seed);
    case kind::random:
        return random_data(size, seed);
    case kind::zeros:
        return bytes(size, 0);
    case kind::mixed: {
        // Incompressible stretches between compressible ones: uncompressed
        // chunks, then LZMA chunks that must reset their state.
        bytes data;
        for (uint32_t part = 0; data.size() < size; ++part) {
            bytes piece = part % 2 ? random_data(70000 + part * 911, seed + part)
                                   : kernel_like_data(90000 + part * 613, seed + part);
            data.insert(data.end(), piece.begin(), piece.end());
        }
        data.resize(size);
        return data;
    }
    }
    return {};
}

// A filter chain: optionally the ARM converter, then LZMA2 from a preset
// with optional overrides.
struct chain {
    bool arm = false;
    uint32_t arm_start = 0;
    uint32_t preset = 6;
    int lc = -1, lp = -1, pb = -1;
    uint32_t dict_size = 0;
};

struct built_filters {
    lzma_options_lzma lzma;
    lzma_options_bcj bcj;
    lzma_filter list[3];
};

void build(const chain& c, built_filters& f) {
    if (lzma_lzma_preset(&f.lzma, c.preset)) throw std::runtime_error("bad preset");
    if (c.lc >= 0) f.lzma.lc = uint32_t(c.lc);
    if (c.lp >= 0) f.lzma.lp = uint32_t(c.lp);
    if (c.pb >= 0) f.lzma.pb = uint32_t(c.pb);
    if (c.dict_size) f.lzma.dict_size = c.dict_size;
    f.bcj.start_offset = c.arm_start;
    int n = 0;
    if (c.arm) f.list[n++] = {LZMA_FILTER_ARM, c.arm_start ? &f.bcj : nullptr};
    f.list[n++] = {LZMA_FILTER_LZMA2, &f.lzma};
    f.list[n] = {LZMA_VLI_UNKNOWN, nullptr};
}

bytes compress(const bytes& data, const chain& c = {}, lzma_check check = LZMA_CHECK_CRC32) {
    built_filters f;
    build(c, f);
    return encode(data, f.list, check);
}

// Decodes with exactly sized buffers and expects the original bytes, the
// whole stream consumed, and liblzma to agree.
void expect_round_trip(const bytes& data, const bytes& stream, const std::string& what) {
    SCOPED_TRACE(what);
    decode_result ours = decode_ours(stream, data.size());
    ASSERT_EQ(ours.ret, XZ_STREAM_END);
    EXPECT_EQ(ours.in_pos, stream.size());
    ASSERT_EQ(ours.out.size(), data.size());
    EXPECT_TRUE(ours.out == data) << "output differs from the input";
    decode_result ref = decode_liblzma(stream, data.size());
    ASSERT_EQ(ref.ret, LZMA_OK);
    EXPECT_TRUE(ref.out == ours.out);
}

TEST(xz_decoder, decodes_what_liblzma_encodes) {
    struct case_ {
        size_t size;
        kind data;
        bool arm;
        lzma_check check;
    };
    const case_ cases[] = {
        {0, kind::kernel, false, LZMA_CHECK_CRC32},
        {0, kind::kernel, true, LZMA_CHECK_NONE},
        {1, kind::random, false, LZMA_CHECK_NONE},
        {3, kind::kernel, true, LZMA_CHECK_CRC32},
        {4, kind::kernel, true, LZMA_CHECK_CRC32},
        {5, kind::zeros, false, LZMA_CHECK_CRC32},
        {255, kind::random, true, LZMA_CHECK_NONE},
        {4096, kind::kernel, true, LZMA_CHECK_CRC32},
        {65535, kind::random, false, LZMA_CHECK_CRC32},
        {65537, kind::zeros, true, LZMA_CHECK_NONE},
        {300001, kind::kernel, false, LZMA_CHECK_NONE},
        {1 << 20, kind::mixed, true, LZMA_CHECK_CRC32},
        {(2 << 20) + 1, kind::random, false, LZMA_CHECK_CRC32},
        {5 << 20, kind::kernel, true, LZMA_CHECK_CRC32},
        {6 << 20, kind::zeros, false, LZMA_CHECK_CRC32},
        {3 << 20, kind::mixed, false, LZMA_CHECK_NONE},
    };
    for (const case_& c : cases) {
        bytes data = make_data(c.data, c.size);
        chain ch;
        ch.arm = c.arm;
        expect_round_trip(data, compress(data, ch, c.check),
                          "size " + std::to_string(c.size) + " kind " +
                              std::to_string(int(c.data)) + (c.arm ? " arm" : "") + " check " +
                              std::to_string(int(c.check)));
    }
}

TEST(xz_decoder, decodes_every_preset) {
    const bytes data = make_data(kind::kernel, 400000, 7);
    for (uint32_t preset : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 6u | LZMA_PRESET_EXTREME,
                            0u | LZMA_PRESET_EXTREME}) {
        chain c;
        c.preset = preset;
        c.arm = true;
        expect_round_trip(data, compress(data, c), "preset " + std::to_string(preset));
    }
}

TEST(xz_decoder, decodes_every_kind_of_literal_and_position_context) {
    // Odd sizes so that positions and their low bits matter to the end.
    const bytes data = make_data(kind::mixed, 777777, 3);
    const int settings[][3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 4}, {1, 3, 2}, {3, 1, 4},
                               {2, 2, 1}, {0, 2, 3}, {3, 0, 2}, {4, 0, 4}};
    for (const auto& s : settings) {
        chain c;
        c.preset = 2;
        c.lc = s[0];
        c.lp = s[1];
        c.pb = s[2];
        expect_round_trip(data, compress(data, c, LZMA_CHECK_NONE),
                          "lc " + std::to_string(s[0]) + " lp " + std::to_string(s[1]) + " pb " +
                              std::to_string(s[2]));
    }
}

TEST(xz_decoder, converts_arm_branches_from_any_start_offset) {
    const bytes data = make_data(kind::kernel, 200003, 11);
    for (uint32_t start : {0u, 4u, 0x1000u, 0x7FFFFCu, 0xFFFFFFFCu}) {
        chain c;
        c.arm = true;
        c.arm_start = start;
        expect_round_trip(data, compress(data, c), "start offset " + std::to_string(start));
    }
}

// Several blocks, each ended by a full flush at an odd place: every block
// starts a new dictionary, new positions and a new ARM converter.
bytes compress_in_blocks(const bytes& data, const std::vector<size_t>& cuts, const chain& c,
                         lzma_check check) {
    built_filters f;
    build(c, f);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_encoder(&strm, f.list, check) != LZMA_OK)
        throw std::runtime_error("lzma_stream_encoder failed");
    bytes out(lzma_stream_buffer_bound(data.size()) + 64 * cuts.size());
    strm.next_out = out.data();
    strm.avail_out = out.size();
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : data.size();
        strm.next_in = data.data() + from;
        strm.avail_in = to - from;
        lzma_action action = i < cuts.size() ? LZMA_FULL_FLUSH : LZMA_FINISH;
        lzma_ret r;
        do
            r = lzma_code(&strm, action);
        while (r == LZMA_OK);
        if (r != LZMA_STREAM_END) throw std::runtime_error("lzma_code failed");
        from = to;
    }
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

TEST(xz_decoder, decodes_streams_of_many_blocks) {
    const bytes data = make_data(kind::mixed, 900001, 5);
    const std::vector<size_t> cuts = {1, 4, 4099, 70001, 70002, 333333, 600007};
    chain c;
    c.arm = true;
    c.arm_start = 0x100;
    c.lp = 2;
    c.lc = 2;
    c.pb = 2;
    expect_round_trip(data, compress_in_blocks(data, cuts, c, LZMA_CHECK_CRC32), "arm, lp 2");
    expect_round_trip(data, compress_in_blocks(data, cuts, chain{}, LZMA_CHECK_NONE), "plain");
}

TEST(xz_decoder, stops_at_the_stream_footer) {
    const bytes data = make_data(kind::kernel, 12345, 2);
    const bytes stream = compress(data);
    const bytes second = compress(make_data(kind::random, 999, 4));
    const bytes size_word = {0x39, 0x30, 0x00, 0x00};
    for (const bytes* tail : {&size_word, &second}) {
        bytes input = stream;
        input.insert(input.end(), tail->begin(), tail->end());
        // Output space for the second stream too: it must stay unused; and
        // the bytes after the footer are poisoned: they must stay unread.
        decode_result r = decode_ours(input, data.size() + 2000, stream.size());
        ASSERT_EQ(r.ret, XZ_STREAM_END);
        EXPECT_EQ(r.in_pos, stream.size());
        EXPECT_TRUE(r.out == data);
    }
}

TEST(xz_decoder, decodes_at_nonzero_buffer_positions) {
    const bytes data = make_data(kind::kernel, 5000, 9);
    bytes input(13, 0xAA);
    const bytes stream = compress(data);
    input.insert(input.end(), stream.begin(), stream.end());
    bytes out(data.size() + 21, 0x55);
    xz_crc32_init();
    xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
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
    xz_buf none{nullptr, 0, 0, nullptr, 0, 0};
    EXPECT_EQ(xz_dec_run(s, &none), XZ_DATA_ERROR);
    xz_buf empty{empty_stream.data(), 0, empty_stream.size(), nullptr, 0, 0};
    EXPECT_EQ(xz_dec_run(s, &empty), XZ_STREAM_END);
    EXPECT_EQ(empty.in_pos, empty_stream.size());
    xz_buf past_end{empty_stream.data(), 5, 4, nullptr, 0, 0};
    EXPECT_EQ(xz_dec_run(s, &past_end), XZ_BUF_ERROR);
    xz_dec_end(s);
}

TEST(xz_decoder, rejects_unsupported_checks_and_filters) {
    const bytes data = make_data(kind::kernel, 20000, 8);
    for (lzma_check check : {LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
        decode_result r = decode_ours(compress(data, chain{}, check), data.size());
        EXPECT_EQ(r.ret, XZ_OPTIONS_ERROR) << "check " << check;
    }
    lzma_options_lzma lzma;
    lzma_lzma_preset(&lzma, 1);
    lzma_options_delta delta = {};
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = 4;
    for (lzma_vli id :
         {LZMA_FILTER_X86, LZMA_FILTER_POWERPC, LZMA_FILTER_IA64, LZMA_FILTER_ARMTHUMB,
          LZMA_FILTER_SPARC, LZMA_FILTER_ARM64, LZMA_FILTER_DELTA}) {
        lzma_filter filters[] = {{id, id == LZMA_FILTER_DELTA ? &delta : nullptr},
                                 {LZMA_FILTER_LZMA2, &lzma},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
        decode_result r = decode_ours(encode(data, filters, LZMA_CHECK_CRC32), data.size());
        EXPECT_EQ(r.ret, XZ_OPTIONS_ERROR) << "filter " << id;
    }
}

// A stream put together by hand, so that single fields can be made wrong
// while every CRC-32 around them stays right.
struct hand_stream {
    uint8_t check = 1;              // the check id in the stream flags
    uint8_t stream_flags0 = 0;      // the first stream flags byte
    bytes filters;                  // the block header's filter flags
    uint8_t filter_count = 1;       // number of filters the block flags declare
    uint8_t block_flags_extra = 0;  // more block flag bits
    bytes size_fields;              // compressed and uncompressed size fields
    bytes header_padding_extra;     // bytes written into the header padding
    bytes lzma2;                    // the compressed data
    bytes data;                     // what it decodes to (for the check and index)
    uint8_t block_padding_byte = 0; // the value of the block padding bytes
    int64_t index_uncompressed_delta = 0;
    int64_t index_unpadded_delta = 0;
    int extra_records = 0;
    int64_t backward_size_delta = 0;
    uint8_t footer_check = 0xFF; // the footer's check id (0xFF: as in the header)

    static void put_vli(bytes& out, uint64_t v) {
        while (v >= 0x80) {
            out.push_back(uint8_t(v) | 0x80);
            v >>= 7;
        }
        out.push_back(uint8_t(v));
    }
    static void put_le32(bytes& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    static void pad4(bytes& out, size_t from, uint8_t value = 0) {
        while ((out.size() - from) % 4)
            out.push_back(value);
    }

    bytes build() const {
        bytes s = {0xFD, '7', 'z', 'X', 'Z', 0x00, stream_flags0, check};
        put_le32(s, lzma_crc32(s.data() + 6, 2, 0));

        const size_t block_start = s.size();
        bytes h = {0, uint8_t((filter_count - 1) | block_flags_extra)};
        h.insert(h.end(), size_fields.begin(), size_fields.end());
        h.insert(h.end(), filters.begin(), filters.end());
        h.insert(h.end(), header_padding_extra.begin(), header_padding_extra.end());
        while ((h.size() + 4) % 4)
            h.push_back(0);
        h[0] = uint8_t((h.size() + 4) / 4 - 1);
        put_le32(h, lzma_crc32(h.data(), h.size(), 0));
        s.insert(s.end(), h.begin(), h.end());
        s.insert(s.end(), lzma2.begin(), lzma2.end());
        const size_t unpadded_no_check = s.size() - block_start;
        pad4(s, block_start, block_padding_byte);
        size_t check_size = 0;
        if (check == 1) {
            put_le32(s, lzma_crc32(data.data(), data.size(), 0));
            check_size = 4;
        }

        const size_t index_start = s.size();
        s.push_back(0);
        put_vli(s, uint64_t(1 + extra_records));
        for (int i = 0; i <= extra_records; ++i) {
            put_vli(s, uint64_t(int64_t(unpadded_no_check + check_size) + index_unpadded_delta));
            put_vli(s, uint64_t(int64_t(data.size()) + index_uncompressed_delta));
        }
        pad4(s, index_start);
        put_le32(s, lzma_crc32(s.data() + index_start, s.size() - index_start, 0));
        const size_t index_size = s.size() - index_start;

        bytes f;
        put_le32(f, uint32_t(int64_t(index_size / 4 - 1) + backward_size_delta));
        f.push_back(0);
        f.push_back(footer_check == 0xFF ? check : footer_check);
        put_le32(s, lzma_crc32(f.data(), f.size(), 0));
        s.insert(s.end(), f.begin(), f.end());
        s.push_back('Y');
        s.push_back('Z');
        return s;
    }
};

// A valid hand-built stream of data through ARM and LZMA2.
hand_stream valid_hand_stream(const bytes& data) {
    hand_stream h;
    lzma_options_lzma lzma;
    lzma_lzma_preset(&lzma, 1);
    lzma_filter filters[] = {
        {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    h.lzma2 = encode_raw(data, filters);
    h.data = data;
    h.filters = {0x07, 0x00, 0x21, 0x01, 0x10};
    h.filter_count = 2;
    return h;
}

TEST(xz_decoder, judges_every_field_of_a_hand_built_stream) {
    const bytes data = make_data(kind::kernel, 3001, 12);
    {
        SCOPED_TRACE("valid");
        expect_round_trip(data, valid_hand_stream(data).build(), "hand-built");
    }
    hand_stream sizes = valid_hand_stream(data);
    sizes.block_flags_extra = 0xC0;
    hand_stream::put_vli(sizes.size_fields, sizes.lzma2.size());
    hand_stream::put_vli(sizes.size_fields, data.size());
    expect_round_trip(data, sizes.build(), "with size fields");
    // The output is the dictionary: any declared dictionary size decodes.
    for (uint8_t dict : {0, 0x1A, 40}) {
        hand_stream h = valid_hand_stream(data);
        h.filters[4] = dict;
        decode_result r = decode_ours(h.build(), data.size());
        EXPECT_EQ(r.ret, XZ_STREAM_END) << "dictionary " << int(dict);
        EXPECT_TRUE(r.out == data);
    }
    // But a match may reach back no further than the declared size (4 KiB here).
    bytes twice = make_data(kind::random, 5000, 14);
    twice.insert(twice.end(), twice.begin(), twice.end());
    hand_stream far = valid_hand_stream(twice);
    far.filters[4] = 0;
    EXPECT_EQ(decode_ours(far.build(), twice.size()).ret, XZ_DATA_ERROR);
    far.filters[4] = 2;
    EXPECT_EQ(decode_ours(far.build(), twice.size()).ret, XZ_STREAM_END);

    struct case_ {
        const char* what;
        void (*change)(hand_stream&);
        int expected;
    };
    const case_ cases[] = {
        {"check id 2", [](hand_stream& h) { h.check = 2; }, XZ_OPTIONS_ERROR},
        {"check id 15", [](hand_stream& h) { h.check = 15; }, XZ_OPTIONS_ERROR},
        {"stream flag bits", [](hand_stream& h) { h.check = 0x11; }, XZ_OPTIONS_ERROR},
        {"stream flags byte 0", [](hand_stream& h) { h.stream_flags0 = 1; }, XZ_OPTIONS_ERROR},
        {"block flag bits", [](hand_stream& h) { h.block_flags_extra = 0x04; }, XZ_OPTIONS_ERROR},
        {"three filters",
         [](hand_stream& h) {
             h.filters.insert(h.filters.begin(), {0x07, 0x00});
             h.filter_count = 3;
         },
         XZ_OPTIONS_ERROR},
        {"ARM as the last filter",
         [](hand_stream& h) {
             h.filters = {0x07, 0x00};
             h.filter_count = 1;
         },
         XZ_OPTIONS_ERROR},
        {"two LZMA2 filters",
         [](hand_stream& h) { h.filters = {0x21, 0x01, 0x10, 0x21, 0x01, 0x10}; },
         XZ_OPTIONS_ERROR},
        {"LZMA2 ahead of ARM",
         [](hand_stream& h) {
             h.filters = {0x21, 0x01, 0x10, 0x07, 0x00};
         },
         XZ_OPTIONS_ERROR},
        {"ARM start offset not a multiple of 4",
         [](hand_stream& h) { h.filters = {0x07, 0x04, 0x02, 0, 0, 0, 0x21, 0x01, 0x10}; },
         XZ_OPTIONS_ERROR},
        {"ARM properties of 2 bytes",
         [](hand_stream& h) { h.filters = {0x07, 0x02, 0, 0, 0x21, 0x01, 0x10}; },
         XZ_OPTIONS_ERROR},
        {"LZMA2 dictionary 41", [](hand_stream& h) { h.filters[4] = 41; }, XZ_OPTIONS_ERROR},
        {"LZMA2 with 2 property bytes",
         [](hand_stream& h) { h.filters = {0x07, 0x00, 0x21, 0x02, 0x10, 0x00}; },
         XZ_OPTIONS_ERROR},
        {"header padding",
         [](hand_stream& h) {
             h.header_padding_extra = {0, 1};
         },
         XZ_OPTIONS_ERROR},
        {"compressed size too small",
         [](hand_stream& h) {
             h.block_flags_extra = 0x40;
             hand_stream::put_vli(h.size_fields, h.lzma2.size() - 1);
         },
         XZ_DATA_ERROR},
        {"compressed size too large",
         [](hand_stream& h) {
             h.block_flags_extra = 0x40;
             hand_stream::put_vli(h.size_fields, h.lzma2.size() + 1);
         },
         XZ_DATA_ERROR},
        {"uncompressed size too small",
         [](hand_stream& h) {
             h.block_flags_extra = 0x80;
             hand_stream::put_vli(h.size_fields, h.data.size() - 1);
         },
         XZ_DATA_ERROR},
        {"uncompressed size too large",
         [](hand_stream& h) {
             h.block_flags_extra = 0x80;
             hand_stream::put_vli(h.size_fields, h.data.size() + 1);
         },
         XZ_DATA_ERROR},
        {"block padding", [](hand_stream& h) { h.block_padding_byte = 1; }, XZ_DATA_ERROR},
        {"block check", [](hand_stream& h) { h.data[100] ^= 1; }, XZ_DATA_ERROR},
        {"index uncompressed size", [](hand_stream& h) { h.index_uncompressed_delta = 1; },
         XZ_DATA_ERROR},
        {"index unpadded size", [](hand_stream& h) { h.index_unpadded_delta = 4; }, XZ_DATA_ERROR},
        {"index record count", [](hand_stream& h) { h.extra_records = 1; }, XZ_DATA_ERROR},
        {"backward size", [](hand_stream& h) { h.backward_size_delta = 1; }, XZ_DATA_ERROR},
        {"footer flags", [](hand_stream& h) { h.footer_check = 0; }, XZ_DATA_ERROR},
        {"LZMA2 data cut before its end byte", [](hand_stream& h) { h.lzma2.pop_back(); },
         XZ_DATA_ERROR},
    };
    for (const case_& c : cases) {
        hand_stream h = valid_hand_stream(data);
        c.change(h);
        decode_result r = decode_ours(h.build(), data.size() + 16);
        EXPECT_EQ(r.ret, c.expected) << c.what;
    }
}

TEST(xz_decoder, rejects_what_is_not_xz) {
    const bytes not_xz[] = {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'},
                            {0xFD, '7', 'z', 'X', 'Z', 0x01, 0, 1, 0, 0, 0, 0},
                            {0x00},
                            {0xFD, '7', 'y'}};
    for (const bytes& input : not_xz)
        EXPECT_EQ(decode_ours(input, 100).ret, XZ_FORMAT_ERROR);
}

// The decoder's verdict on a damaged stream must be liblzma's: an error where
// liblzma finds one, the same bytes where it decodes.
void expect_same_verdict(const bytes& input, size_t out_size, const std::string& what) {
    decode_result ours = decode_ours(input, out_size);
    decode_result ref = decode_liblzma(input, out_size);
    if (ours.ret == XZ_STREAM_END) {
        ASSERT_EQ(ref.ret, LZMA_OK) << what << ": decoded what liblzma rejects";
        ASSERT_TRUE(ours.out == ref.out) << what << ": decoded to other bytes";
        ASSERT_EQ(ours.in_pos, ref.in_pos) << what;
    } else {
        ASSERT_NE(ref.ret, LZMA_OK)
            << what << ": rejected what liblzma decodes (" << ours.ret << ")";
    }
}

// Small streams with small dictionaries (liblzma allocates the whole
// dictionary for every decode).
std::vector<std::pair<std::string, bytes>> small_streams() {
    chain c;
    c.dict_size = 1 << 16;
    chain arm = c;
    arm.arm = true;
    chain tight = c;
    tight.preset = 0;
    tight.pb = 0;
    tight.lc = 0;
    return {
        {"kernel, ARM, CRC32", compress(make_data(kind::kernel, 3000, 21), arm)},
        {"kernel, no check", compress(make_data(kind::kernel, 2500, 22), c, LZMA_CHECK_NONE)},
        {"random then text in two blocks, no check",
         compress_in_blocks(make_data(kind::mixed, 2000, 23), {700}, tight, LZMA_CHECK_NONE)},
        {"zeros", compress(bytes(5000, 0), c)},
        {"empty", compress(bytes(), c)},
    };
}

TEST(xz_decoder, every_changed_byte_gives_an_error_or_what_liblzma_decodes) {
    for (const auto& [name, stream] : small_streams()) {
        for (size_t i = 0; i < stream.size(); ++i) {
            for (uint8_t x : {0x01, 0x02, 0x10, 0x20, 0x40, 0x80, 0xFF}) {
                bytes damaged = stream;
                damaged[i] ^= x;
                expect_same_verdict(
                    damaged, 8000, name + " byte " + std::to_string(i) + " ^ " + std::to_string(x));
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
            decode_result r = decode_ours(cut, 8000);
            ASSERT_EQ(r.ret, XZ_DATA_ERROR) << name << " cut to " << size;
        }
    }
}

} // namespace
