// The XZ container reader on streams that liblzma makes: the settings the
// decoder takes pass, the others break their rule, and damages that keep every
// CRC32 valid (the container's fields re-sealed after the change) break
// exactly the rule of the field changed.
#include "tests/host/inspect/byte_edits.h"
#include "tests/support/xz_hand_stream.h"
#include "tools/inspect/xz_stream.h"
#include "tools/kernel_like/kernel_like.h"

#include <gtest/gtest.h>

#include <functional>
#include <lzma.h>
#include <tuple>

namespace {

// Streams begin a few bytes past a word boundary, as the payload may, and are
// followed by a size word, as the payload is.
constexpr uint32_t PREFIX = 3;

// The settings for one stream that liblzma is asked to make. The text in what serves just to label
// failures.
struct encoding {
    const char* what;
    lzma_check check;
    lzma_vli first_filter; // before LZMA2; LZMA_VLI_UNKNOWN: LZMA2 alone
    uint32_t start_offset; // of a branch converter
    uint32_t block_size;   // 0: one block
};

// A stream of 100 bytes becomes 107: it starts at offset 3, and the four trailing bytes at offset
// 103 stand where the size word would. Their value is arbitrary.
std::vector<uint8_t> wrap(const uint8_t* stream, size_t size) {
    std::vector<uint8_t> bytes(PREFIX, 0xAA);
    bytes.insert(bytes.end(), stream, stream + size);
    bytes.insert(bytes.end(), {0x11, 0x22, 0x33, 0x44});
    return bytes;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& data, const encoding& e) {
    lzma_options_lzma lzma2;
    // Fills in the whole structure, so the dictionary size has to be set after it. The reader's
    // dictionary_size is later compared with this 1 MiB.
    lzma_lzma_preset(&lzma2, 6);
    lzma2.dict_size = 1 << 20;
    lzma_options_bcj bcj{};
    bcj.start_offset = e.start_offset;
    lzma_options_delta delta{};
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = 4;
    // The entries point at the option structures above, which must stay alive until the encoding
    // is done. LZMA2 comes last in the chain, and an entry with LZMA_VLI_UNKNOWN ends the array.
    std::vector<lzma_filter> filters;
    if (e.first_filter == LZMA_FILTER_DELTA)
        filters.push_back({LZMA_FILTER_DELTA, &delta});
    else if (e.first_filter != LZMA_VLI_UNKNOWN)
        filters.push_back({e.first_filter, &bcj});
    filters.push_back({LZMA_FILTER_LZMA2, &lzma2});
    filters.push_back({LZMA_VLI_UNKNOWN, nullptr});

    // The bound is meant for a single block; the extra 4096 bytes leave room for the headers,
    // padding and index records of further blocks.
    std::vector<uint8_t> out(lzma_stream_buffer_bound(data.size()) + 4096);
    size_t out_size = 0;
    // The one-call encoder puts all data in one block, and for empty input writes a stream with no
    // block.
    if (e.block_size == 0) {
        EXPECT_EQ(lzma_stream_buffer_encode(filters.data(), e.check, nullptr, data.data(),
                                            data.size(), out.data(), &out_size, out.size()),
                  LZMA_OK)
            << e.what;
    } else {
        // The multi-threaded encoder is used for its blocks, not for speed: it starts a new block
        // after each block_size bytes and stores both sizes in the block headers. One thread is
        // enough for that.
        lzma_mt mt{};
        mt.threads = 1;
        mt.block_size = e.block_size;
        mt.filters = filters.data();
        mt.check = e.check;
        lzma_stream s = LZMA_STREAM_INIT;
        EXPECT_EQ(lzma_stream_encoder_mt(&s, &mt), LZMA_OK) << e.what;
        s.next_in = data.data();
        s.avail_in = data.size();
        s.next_out = out.data();
        s.avail_out = out.size();
        // One call can finish the stream because the output buffer has room for all of it.
        EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END) << e.what;
        out_size = s.total_out;
        lzma_end(&s);
    }
    return wrap(out.data(), out_size);
}

// The stream ends where the four bytes added by wrap begin, hence the size less 4.
xz_stream_facts read(const std::vector<uint8_t>& bytes) {
    return read_xz_stream(image_bytes(bytes), uint32_t(bytes.size() - 4), PREFIX);
}

std::vector<std::string> rules_of(const xz_stream_facts& s) {
    std::vector<std::string> rules;
    for (const auto& f : s.broken)
        rules.push_back(f.rule);
    return rules;
}

// Made once and shared, since many encodings use the same 200000 bytes. The seed is fixed, so the
// streams do not change from run to run.
const std::vector<uint8_t>& kernel_data() {
    static const std::vector<uint8_t> data = kernel_like_data(200000, 3);
    return data;
}

constexpr encoding PAYLOAD_LIKE = {"CRC32, ARM, LZMA2", LZMA_CHECK_CRC32, LZMA_FILTER_ARM, 0, 0};

} // namespace

TEST(xz_stream, the_settings_the_decoder_takes_pass) {
    const encoding good[] = {
        PAYLOAD_LIKE,
        {"no check, LZMA2 alone", LZMA_CHECK_NONE, LZMA_VLI_UNKNOWN, 0, 0},
        {"ARM from a start offset", LZMA_CHECK_CRC32, LZMA_FILTER_ARM, 0x1000, 0},
        {"several blocks with sizes in their headers", LZMA_CHECK_CRC32, LZMA_FILTER_ARM, 0, 65536},
    };
    for (const auto& e : good) {
        xz_stream_facts s = read(encode(kernel_data(), e));
        EXPECT_EQ(rules_of(s), std::vector<std::string>{}) << e.what;
        EXPECT_TRUE(s.index_read) << e.what;
        EXPECT_EQ(s.start, PREFIX) << e.what;
        EXPECT_EQ(s.uncompressed_size, kernel_data().size()) << e.what;
        EXPECT_EQ(s.check, e.check) << e.what;
        // Rounded up, as the last block may be short: 200000 bytes in blocks of 65536 need (200000
        // + 65535) / 65536 = 4.
        EXPECT_EQ(s.blocks.size(),
                  e.block_size ? (kernel_data().size() + e.block_size - 1) / e.block_size : 1)
            << e.what;
        for (const auto& b : s.blocks) {
            EXPECT_TRUE(b.header_read) << e.what;
            EXPECT_EQ(b.filters.arm_filter, e.first_filter == LZMA_FILTER_ARM) << e.what;
            EXPECT_EQ(b.filters.arm_start_offset, e.start_offset) << e.what;
            EXPECT_EQ(b.filters.dictionary_size, 1u << 20) << e.what;
        }
    }
    // No data means an index without records, which is still a valid stream: the reader has to
    // accept it and report no blocks.
    xz_stream_facts empty = read(encode({}, PAYLOAD_LIKE));
    EXPECT_EQ(rules_of(empty), std::vector<std::string>{});
    EXPECT_EQ(empty.blocks.size(), 0u);
}

TEST(xz_stream, settings_the_decoder_refuses_break_their_rule) {
    const std::pair<encoding, const char*> bad[] = {
        {{"CRC64", LZMA_CHECK_CRC64, LZMA_FILTER_ARM, 0, 0}, "xz.check"},
        {{"SHA-256", LZMA_CHECK_SHA256, LZMA_FILTER_ARM, 0, 0}, "xz.check"},
        {{"x86 converter", LZMA_CHECK_CRC32, LZMA_FILTER_X86, 0, 0}, "xz.block.filters"},
        {{"ARM Thumb converter", LZMA_CHECK_CRC32, LZMA_FILTER_ARMTHUMB, 0, 0}, "xz.block.filters"},
        {{"delta", LZMA_CHECK_CRC32, LZMA_FILTER_DELTA, 0, 0}, "xz.block.filters"},
    };
    // liblzma makes these streams without complaint, so they are well formed. What breaks the rule
    // is the setting alone, and the comparison allows no second rule.
    for (const auto& [e, rule] : bad)
        EXPECT_EQ(rules_of(read(encode(kernel_data(), e))), std::vector<std::string>{rule})
            << e.what;
}

namespace {

// The fields of a one-block stream, and how to re-seal each part after a change.
struct stream_map {
    // The members are initialised in this order, and footer must come before index, and header
    // before block and its size.
    size_t header, footer, index, block, block_header_size, unpadded;
    explicit stream_map(const std::vector<uint8_t>& b)
        : header(PREFIX), footer(b.size() - 4 - 12), index(footer - (get32(b, footer + 4) + 1) * 4),
          block(header + 12), block_header_size((b[block] + 1) * 4) {
        // The record starts with the unpadded size, which counts the block's header, data and
        // check but not the padding between data and check.
        size_t at = index + 2; // indicator, one record
        unpadded = vli(b, at);
    }
    // The seals use positions taken from the good stream, not from the bytes they are given. A
    // damage to a size field therefore does not move the range that is summed.
    void seal_header(std::vector<uint8_t>& b) const { seal(b, header + 6, header + 8, header + 8); }
    void seal_footer(std::vector<uint8_t>& b) const { seal(b, footer + 4, footer + 10, footer); }
    void seal_index(std::vector<uint8_t>& b) const { seal(b, index, footer - 4, footer - 4); }
    void seal_block(std::vector<uint8_t>& b) const {
        seal(b, block, block + block_header_size - 4, block + block_header_size - 4);
    }
};

} // namespace

TEST(xz_stream, a_resealed_damage_breaks_exactly_its_field) {
    // A kernel size whose stream has index padding (a record of two-byte sizes leaves
    // two bytes), block padding and sizes in the block header.
    std::vector<uint8_t> good;
    // Compressed sizes cannot be told in advance, so sizes are tried until one gives all the
    // padding. Below 16384 a size takes at most two bytes, so the index is 1 + 1 + 2 + 2 = 6 bytes
    // long and needs two bytes of padding to reach 8.
    for (size_t size = 12000;; size += 101) {
        // A block size larger than the data keeps everything in one block, while still choosing
        // the encoder that writes the sizes into the block header.
        good = encode(kernel_like_data(size, 3),
                      {"one block with sizes", LZMA_CHECK_CRC32, LZMA_FILTER_ARM, 0, 1 << 20});
        stream_map m(good);
        // The three conditions: the byte before the index's CRC32 is zero and thus padding, the
        // block's length is no multiple of four, and both size flags are set in the block header.
        if (good[m.footer - 5] == 0 && m.unpadded % 4 != 0 && (good[m.block + 1] & 0xC0) == 0xC0)
            break;
        // Ends the search with a failure; otherwise a liblzma that gives no such stream would keep
        // the loop running.
        ASSERT_LT(size, 16000u) << "no stream with all the padding the test needs";
    }
    // The edits below capture this map by reference, and each runs on a copy of the same good
    // stream.
    const stream_map m(good);
    using edit = std::function<void(std::vector<uint8_t>&)>;
    using seal_fn = void (stream_map::*)(std::vector<uint8_t>&) const;
    // A null rule means that the reader must report nothing for the change.
    struct sealed_damage {
        const char* what;
        const char* rule;
        edit change;
        seal_fn seal; // the part whose CRC32 is made valid again, or null
    };
    // The last entry needs no seal, as no CRC32 covers the block's padding. Its position follows
    // from the unpadded size, which includes the four-byte check: with 101, header and data end at
    // 97, so the first padding byte is at block + 97.
    const sealed_damage damages[] = {
        {"reserved footer flag", "xz.footer.flags", [&](auto& b) { b[m.footer + 9] |= 0x10; },
         &stream_map::seal_footer},
        {"backward size too large", "xz.footer.backward_size",
         [&](auto& b) { put32(b, m.footer + 4, 0x10000000); }, &stream_map::seal_footer},
        {"index indicator", "xz.index.indicator", [&](auto& b) { b[m.index] = 1; },
         &stream_map::seal_index},
        {"number of records", "xz.index.records", [&](auto& b) { b[m.index + 1] = 2; },
         &stream_map::seal_index},
        {"index padding", "xz.index.padding", [&](auto& b) { b[m.footer - 5] = 1; },
         &stream_map::seal_index},
        {"header check differs from the footer's", "xz.flags_match",
         [&](auto& b) { b[m.header + 7] = LZMA_CHECK_CRC64; }, &stream_map::seal_header},
        {"reserved header flag", "xz.header.flags", [&](auto& b) { b[m.header + 6] = 1; },
         &stream_map::seal_header},
        {"reserved block flag", "xz.block.flags", [&](auto& b) { b[m.block + 1] |= 0x04; },
         &stream_map::seal_block},
        {"compressed size in the block header", "xz.block.sizes",
         [&](auto& b) { b[m.block + 2] ^= 0x01; }, &stream_map::seal_block},
        {"uncompressed size in the block header", "xz.block.sizes",
         [&](auto& b) {
             // Skips the header's size byte and its flags. The compressed size comes first, and
             // vli steps over it to reach the uncompressed one.
             size_t at = m.block + 2;
             vli(b, at);
             EXPECT_TRUE(add_to_vli(b, at, 1));
         },
         &stream_map::seal_block},
        // The header and the data agree against the index: the index is wrong, which the
        // caller tells from the size word.
        {"uncompressed size in the index", nullptr,
         [&](auto& b) {
             // Skips the indicator and the number of records; vli then steps over the unpadded
             // size.
             size_t at = m.index + 2;
             vli(b, at);
             EXPECT_TRUE(add_to_vli(b, at, 1));
         },
         &stream_map::seal_index},
        {"block header padding", "xz.block.header_padding",
         [&](auto& b) { b[m.block + m.block_header_size - 5] = 1; }, &stream_map::seal_block},
        {"block padding", "xz.block.padding", [&](auto& b) { b[m.block + m.unpadded - 4] = 1; },
         nullptr},
    };
    for (const auto& d : damages) {
        std::vector<uint8_t> bytes = good;
        d.change(bytes);
        // Has to follow the change, since the sum is taken over the changed bytes.
        if (d.seal) (m.*d.seal)(bytes);
        std::vector<std::string> wanted;
        if (d.rule) wanted.push_back(d.rule);
        EXPECT_EQ(rules_of(read(bytes)), wanted) << d.what;
    }
}

namespace {

// liblzma's verdict on a stream.
bool liblzma_accepts(const std::vector<uint8_t>& stream) {
    uint64_t memlimit = UINT64_MAX;
    size_t in = 0, out = 0;
    std::vector<uint8_t> output(1 << 20);
    return lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in, stream.size(),
                                     output.data(), &out, output.size()) == LZMA_OK &&
           in == stream.size();
}

// Where the first uncompressed chunk of LZMA2 data stores its first byte.
size_t first_stored_byte(const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size() && data[at] != 0x00;) {
        uint8_t control = data[at];
        // Control bytes 0x01 and 0x02 mark a stored chunk: the control byte and two bytes of size
        // come before the data.
        if (control <= 0x02) return at + 3;
        // An LZMA chunk has five header bytes, and one more for properties from 0xC0 on. Its
        // compressed size is stored less one, which makes the 5 a 6: for control 0xE0 and a stored
        // 0x0123 the step is 6 + 1 + 291 = 298 bytes.
        at += 6 + (control >= 0xC0) + (data[at + 3] << 8 | data[at + 4]);
    }
    ADD_FAILURE() << "the data hold no uncompressed chunk";
    return 0;
}

// An even code n stands for 2 << (n / 2 + 11) bytes: 0x10 gives 2 << 19, which is 1 MiB, and 0x08
// gives 2 << 15, which is 64 KiB.
constexpr uint8_t DICTIONARY_1_MIB = 0x10, DICTIONARY_64_KIB = 0x08;

} // namespace

// Data that do not decode whole, or decode to other bytes than their check
// says, break their rule exactly when liblzma refuses the stream.
TEST(xz_stream, the_blocks_data_decode_whole_to_their_check) {
    // Kernel-like code, noise that the encoder stores as it is, and the noise's start again,
    // matched 128 KiB back.
    std::vector<uint8_t> plain = kernel_like_data(60000, 5);
    uint32_t x = 7;
    std::vector<uint8_t> noise(128 << 10);
    for (auto& byte : noise)
        byte = uint8_t((x = x * 1103515245 + 12345) >> 16);
    plain.insert(plain.end(), noise.begin(), noise.end());
    // The distance of 128 KiB lies within the 1 MiB dictionary but beyond 64 KiB, so the case with
    // the smaller dictionary has a match that it cannot reach.
    plain.insert(plain.end(), noise.begin(), noise.begin() + 8192);

    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    lzma2.dict_size = 1 << 20;
    lzma_filter filters[] = {
        {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> raw(plain.size() + 4096);
    size_t raw_size = 0;
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), raw.data(),
                                     &raw_size, raw.size()),
              LZMA_OK);
    // Cuts the unused buffer off, so that the last byte is the LZMA2 end marker, which one of the
    // cases removes.
    raw.resize(raw_size);
    // Two filters, no sizes: ARM without properties, LZMA2 with its dictionary byte.
    hand_block good;
    // Each filter is its id, the number of its property bytes, and those bytes. The dictionary
    // code has to stay last, because a case below replaces it through back().
    good.filters = {0x07, 0x00, 0x21, 0x01, DICTIONARY_1_MIB};
    good.lzma2 = raw;
    good.data = plain;

    using edit = std::function<void(hand_block&)>;
    // A null rule marks a stream that both the reader and liblzma have to accept.
    const std::tuple<const char*, const char*, edit> cases[] = {
        {"as made", nullptr, [](auto&) {}},
        {"a byte of LZMA data", "xz.block.data", [](auto& b) { b.lzma2[40] ^= 0x10; }},
        {"a byte of an uncompressed chunk", "xz.block.check",
         [](auto& b) { b.lzma2[first_stored_byte(b.lzma2) + 100] ^= 0x01; }},
        // The check is made of data of the same size that differ in one byte.
        {"the check", "xz.block.check", [](auto& b) { b.data[0] ^= 1; }},
        {"bytes after the end marker", "xz.block.data",
         [](auto& b) {
             // Four bytes, so the block's length modulo four, and with it the padding, stays as it
             // was.
             b.lzma2.insert(b.lzma2.end(), {0, 0, 0, 0});
         }},
        {"no end marker", "xz.block.data", [](auto& b) { b.lzma2.pop_back(); }},
        {"a dictionary smaller than a match reaches", "xz.block.data",
         [](auto& b) { b.filters.back() = DICTIONARY_64_KIB; }},
    };
    for (const auto& [what, rule, change] : cases) {
        hand_stream h;
        h.blocks = {good};
        // Changed before the stream is built, so that the container is made around the damaged
        // block and its own rules still hold.
        change(h.blocks[0]);
        std::vector<uint8_t> stream = h.build();
        std::vector<std::string> wanted;
        if (rule) wanted.push_back(rule);
        xz_stream_facts s = read(wrap(stream.data(), stream.size()));
        EXPECT_EQ(rules_of(s), wanted) << what;
        // Ties the expectation to liblzma itself: a case whose rule is listed wrongly fails here,
        // whatever the reader says.
        EXPECT_EQ(liblzma_accepts(stream), rule == nullptr) << what;
        if (!rule) EXPECT_EQ(s.decoded_size, plain.size()) << what;
    }
}

// The decode stops one byte past its limit.
TEST(xz_stream, a_decode_stops_past_its_limit) {
    std::vector<uint8_t> stream = encode(kernel_data(), PAYLOAD_LIKE);
    xz_stream_facts s = read(stream);
    ASSERT_EQ(s.blocks.size(), 1u);
    const auto& b = s.blocks[0];
    // The block's first byte gives the header's size in words less one, and the compressed data
    // start right after the header.
    uint32_t data = b.offset + (stream[b.offset] + 1) * 4;
    // The unpadded size less the header and the four bytes of CRC32 leaves the compressed data
    // alone; padding was not counted in it.
    size_t size = b.unpadded_size - (stream[b.offset] + 1) * 4 - 4;
    using outcome = xz_block_decoding::outcome;
    // The exact size, one byte less, and nothing at all. The results are whole with 200000 bytes,
    // over_limit with 200000, and over_limit with 1.
    for (uint64_t limit : {kernel_data().size(), kernel_data().size() - 1, uint64_t(0)}) {
        xz_block_decoding d = decode_xz_block(stream.data() + data, size, b.filters, limit);
        bool past = limit < kernel_data().size();
        EXPECT_EQ(d.result, past ? outcome::over_limit : outcome::whole) << limit;
        // The one byte past the limit is what tells data that are too long from data that just
        // fill the limit.
        EXPECT_EQ(d.size, past ? limit + 1 : kernel_data().size()) << limit;
    }
}
