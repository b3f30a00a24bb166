/*
 * Makes xz streams in two ways: with liblzma's encoders, from generated data and a chain of
 * settings, and by hand, field by field, so that a single field can be odd or wrong. The first way
 * runs from make_data through build to compress or compress_in_blocks, and most lists keep the
 * stream beside the data it must decode to. The second puts raw LZMA2 or uncompressed chunks into
 * a hand_block, sets it in a hand_stream and records the return code expected of the decoder.
 * fuzz_seeds draws on both. The generators run from fixed seeds and the functions share no state,
 * so the lists can be built in any order.
 */
#include "tests/host/xz/xz_streams.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "tools/kernel_like/kernel_like.h"

namespace {

// Takes the low byte of each 32-bit draw. The C++ standard fixes the sequence of std::mt19937, so
// a seed gives the same bytes with any library, and a shorter result is a prefix of a longer one
// of the same seed.
bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes data(size);
    for (auto& b : data)
        b = uint8_t(rng());
    return data;
}

// list points into lzma and bcj of the same object. A copy would still point into the original, so
// build fills the object in place and it has to outlive the encoder's use of list. Three entries
// are the most needed: ARM, LZMA2 and the terminator.
struct built_filters {
    lzma_options_lzma lzma;
    lzma_options_bcj bcj;
    lzma_filter list[3];
};

// Starts from the preset and overrides only what the chain sets: a negative lc, lp or pb and a
// dict_size of 0 keep the preset's value. The preset has to come first, because it overwrites the
// whole of f.lzma.
void build(const chain& c, built_filters& f) {
    // lzma_lzma_preset returns true on failure, not on success.
    if (lzma_lzma_preset(&f.lzma, c.preset)) throw std::runtime_error("bad preset");
    if (c.lc >= 0) f.lzma.lc = uint32_t(c.lc);
    if (c.lp >= 0) f.lzma.lp = uint32_t(c.lp);
    if (c.pb >= 0) f.lzma.pb = uint32_t(c.pb);
    if (c.dict_size) f.lzma.dict_size = c.dict_size;
    f.bcj.start_offset = c.arm_start;
    int n = 0;
    // Null options mean a start offset of 0, and the block header then holds no property bytes for
    // the converter. The order of the list is the order of encoding: the converter sees the data
    // first, and LZMA2 has to be last.
    if (c.arm) f.list[n++] = {LZMA_FILTER_ARM, c.arm_start ? &f.bcj : nullptr};
    f.list[n++] = {LZMA_FILTER_LZMA2, &f.lzma};
    // liblzma finds the end of the chain by this id, so it must follow the last filter whether or
    // not ARM is there.
    f.list[n] = {LZMA_VLI_UNKNOWN, nullptr};
}

// Pairs data with its single-block stream. The stream must be made before data is moved into the
// result.
round_trip trip(std::string name, bytes data, const chain& c = {},
                lzma_check check = LZMA_CHECK_CRC32) {
    bytes stream = compress(data, c, check);
    return {std::move(name), std::move(data), std::move(stream)};
}

// A block of the LZMA2 filter alone, with the dictionary of the property byte dict.
hand_block lzma2_block(uint8_t dict = 0x10) {
    // The three bytes are the filter id, the size of its properties and the dictionary property.
    // The default 0x10 declares 2 << (16 / 2 + 11) bytes, which is 1 MiB. With no ARM entry ahead,
    // the property is at index 2 here, not at 4.
    hand_block b;
    b.filters = {0x21, 0x01, dict};
    b.filter_count = 1;
    return b;
}

// An uncompressed LZMA2 chunk of the control byte control.
void put_stored_chunk(bytes& lzma2, uint8_t control, const bytes& chunk) {
    // The size is written less one, high byte first: 1 byte gives 00 00, 65536 bytes give FF FF. A
    // chunk must hold 1 to 65536 bytes, as an empty one would wrap round to FF FF.
    lzma2.push_back(control);
    lzma2.push_back(uint8_t((chunk.size() - 1) >> 8));
    lzma2.push_back(uint8_t(chunk.size() - 1));
    append(lzma2, chunk);
}

// Raw LZMA2 of preset 6, with another dictionary size or a preset dictionary.
bytes raw_lzma2(const bytes& data, uint32_t dict_size = 0, const bytes* preset_dict = nullptr) {
    // The preset also clears the preset dictionary fields, so they may be set only after it. Its
    // dictionary of 8 MiB is more than lzma2_block declares by default; that does no harm while
    // the data stays below 1 MiB, since no match can reach farther back than the data.
    lzma_options_lzma lzma;
    lzma_lzma_preset(&lzma, 6);
    if (dict_size) lzma.dict_size = dict_size;
    if (preset_dict) {
        // Only the pointer is kept, so *preset_dict has to live until encode_raw returns. Matches
        // may reach into these bytes, but the output does not contain them: the caller has to put
        // them ahead of the chunks itself.
        lzma.preset_dict = preset_dict->data();
        lzma.preset_dict_size = uint32_t(preset_dict->size());
    }
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    return encode_raw(data, filters);
}

} // namespace

// The same arguments give the same bytes. The mixed and periods kinds append whole stretches until
// size is reached and then cut the surplus; for size 0 their loops do not run at all.
bytes make_data(kind k, size_t size, uint32_t seed) {
    switch (k) {
    case kind::kernel:
        return kernel_like_data(size, seed);
    case kind::random:
        return random_bytes(size, seed);
    case kind::zeros:
        return bytes(size, 0);
    case kind::mixed: {
        // Incompressible stretches between compressible ones: uncompressed
        // chunks, then LZMA chunks that must reset their state.
        bytes data;
        // Even parts are compressible and odd ones random, and their lengths drift so that the
        // borders fall at uneven places: 90000 kernel-like bytes, then 70000 + 911 = 70911 random
        // ones, then 90000 + 2 * 613 = 91226 kernel-like ones.
        for (uint32_t part = 0; data.size() < size; ++part)
            append(data, part % 2 ? random_bytes(70000 + part * 911, seed + part)
                                  : kernel_like_data(90000 + part * 613, seed + part));
        data.resize(size);
        return data;
    }
    case kind::periods: {
        bytes data;
        std::mt19937 rng(seed);
        // The period runs from 1 to 24 and then starts again at 1, since 24 % 24 + 1 is 1. This
        // gives matches at short distances, among them those shorter than the match itself, where
        // a copy reads bytes it has just written.
        for (uint32_t period = 1; data.size() < size; period = period % 24 + 1) {
            const bytes run = random_bytes(period, rng());
            // A stretch is 40 to 339 bytes long, so even a run of 24 bytes repeats at least in
            // part. The draw for the run's seed comes before the one for the length; swapping them
            // would change all data of this kind.
            for (size_t i = 0, n = 40 + rng() % 300; i < n; ++i)
                data.push_back(run[i % period]);
        }
        data.resize(size);
        return data;
    }
    }
    return {};
}

// f stays on the stack until encode returns, which keeps the pointers in its list valid.
bytes compress(const bytes& data, const chain& c, lzma_check check) {
    built_filters f;
    build(c, f);
    return encode(data, f.list, check);
}

// Each cut is an offset into data at which a block ends, so n cuts give n + 1 blocks: cuts {1, 4}
// on 10 bytes give blocks of 1, 3 and 6 bytes. Cuts have to ascend and not pass the end of data,
// or the length to - from would wrap round.
bytes compress_in_blocks(const bytes& data, const std::vector<size_t>& cuts, const chain& c,
                         lzma_check check) {
    built_filters f;
    build(c, f);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_encoder(&strm, f.list, check) != LZMA_OK)
        throw std::runtime_error("lzma_stream_encoder failed");
    // The output buffer is never refilled, so it must hold the whole stream. The bound is that of
    // a single block; 64 bytes for each cut are added for the header, padding, check and index
    // record of a further block.
    bytes out(lzma_stream_buffer_bound(data.size()) + 64 * cuts.size());
    strm.next_out = out.data();
    strm.avail_out = out.size();
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : data.size();
        strm.next_in = data.data() + from;
        strm.avail_in = to - from;
        // A full flush ends the current block and leaves the encoder ready for the next one. Only
        // the last pass finishes the stream, which writes the index and the footer.
        lzma_action action = i < cuts.size() ? LZMA_FULL_FLUSH : LZMA_FINISH;
        lzma_ret r;
        // liblzma wants the same action repeated until it reports LZMA_STREAM_END, which after a
        // flush means the end of the block, not of the stream. Any other code ends the loop too
        // and throws below.
        do
            r = lzma_code(&strm, action);
        while (r == LZMA_OK);
        if (r != LZMA_STREAM_END) throw std::runtime_error("lzma_code failed");
        from = to;
    }
    // total_out counts over all blocks, as one lzma_stream encodes them all.
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

std::vector<round_trip> streams_of_every_shape() {
    struct shape {
        size_t size;
        kind data;
        bool arm;
        lzma_check check;
    };
    // The sizes lie around bounds of the format: 3 and 4 bytes around one ARM unit, 65535 and
    // 65537 around the 64 KiB of an uncompressed chunk, and 2 MiB + 1 just past the most that one
    // LZMA chunk can decode to.
    const shape shapes[] = {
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
        {100000, kind::periods, false, LZMA_CHECK_CRC32},
        {99999, kind::periods, true, LZMA_CHECK_NONE},
    };
    std::vector<round_trip> out;
    for (const shape& s : shapes) {
        chain c;
        c.arm = s.arm;
        out.push_back(trip("size " + std::to_string(s.size) + " kind " +
                               std::to_string(int(s.data)) + (s.arm ? " arm" : "") + " check " +
                               std::to_string(int(s.check)),
                           make_data(s.data, s.size), c, s.check));
    }
    return out;
}

// All presets encode the same data, with the ARM converter ahead, so the streams differ only in
// the encoder's settings.
std::vector<round_trip> streams_of_every_preset() {
    const bytes data = make_data(kind::kernel, 400000, 7);
    std::vector<round_trip> out;
    for (uint32_t preset : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 6u | LZMA_PRESET_EXTREME,
                            0u | LZMA_PRESET_EXTREME}) {
        chain c;
        c.preset = preset;
        c.arm = true;
        // The extreme flag is the top bit of the preset and shows in the name: preset 6 with it
        // reads "preset 2147483654".
        out.push_back(trip("preset " + std::to_string(preset), data, c));
    }
    return out;
}

std::vector<round_trip> streams_of_every_literal_and_position_context() {
    // Odd sizes so that positions and their low bits matter to the end.
    const bytes data = make_data(kind::mixed, 777777, 3);
    // Each row is lc, lp, pb. liblzma refuses lc + lp above 4 and pb above 4, so a new row has to
    // keep within both; {4, 0, 4} and {0, 4, 4} lie on the limits.
    const int settings[][3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 4}, {1, 3, 2}, {3, 1, 4},
                               {2, 2, 1}, {0, 2, 3}, {3, 0, 2}, {4, 0, 4}};
    std::vector<round_trip> out;
    for (const auto& s : settings) {
        chain c;
        c.preset = 2;
        c.lc = s[0];
        c.lp = s[1];
        c.pb = s[2];
        out.push_back(trip("lc " + std::to_string(s[0]) + " lp " + std::to_string(s[1]) + " pb " +
                               std::to_string(s[2]),
                           data, c, LZMA_CHECK_NONE));
    }
    return out;
}

std::vector<round_trip> streams_of_arm_start_offsets() {
    const bytes data = make_data(kind::kernel, 200003, 11);
    std::vector<round_trip> out;
    // The offsets are multiples of 4, as the ARM filter requires. 0 goes through build as null
    // options. With 0xFFFFFFFC the second unit has position 0, because the converter's 32-bit
    // position wraps after four bytes. The 200003 bytes leave three behind the last whole unit.
    for (uint32_t start : {0u, 4u, 0x1000u, 0x7FFFFCu, 0xFFFFFFFCu}) {
        chain c;
        c.arm = true;
        c.arm_start = start;
        out.push_back(trip("start offset " + std::to_string(start), data, c));
    }
    return out;
}

std::vector<round_trip> streams_of_many_blocks() {
    const bytes data = make_data(kind::mixed, 900001, 5);
    // These cuts give eight blocks, of 1, 3, 4095, 65902, 1, 263331, 266674 and 299994 bytes. The
    // converter starts again at its start offset in each block, so a position carried over from
    // the block before would give wrong branch targets.
    const std::vector<size_t> cuts = {1, 4, 4099, 70001, 70002, 333333, 600007};
    chain c;
    c.arm = true;
    c.arm_start = 0x100;
    // lp 2 and lc 2 together reach liblzma's limit of 4. lp makes the literal contexts depend on
    // the low bits of the position.
    c.lp = 2;
    c.lc = 2;
    c.pb = 2;
    return {{"many blocks, arm, lp 2", data, compress_in_blocks(data, cuts, c, LZMA_CHECK_CRC32)},
            {"many blocks, plain", data, compress_in_blocks(data, cuts, chain{}, LZMA_CHECK_NONE)}};
}

std::vector<round_trip> streams_with_branches_at_block_ends() {
    // Blocks of 1 to 47 bytes: every size modulo 16, after none, one and two
    // of the converter's turns of four units. A quarter of the bytes are
    // 0xEB, and so are the last seven of every block: a BL in its last whole
    // unit and 0xEB in the bytes after it, which the converter must leave.
    bytes data = random_bytes(47 * 48 / 2, 31);
    // A generator apart from the one behind data: which bytes become 0xEB does not depend on their
    // values.
    std::mt19937 rng(32);
    for (auto& b : data)
        if (rng() % 4 == 0) b = 0xEB;
    std::vector<size_t> cuts;
    // end is the sum of the sizes so far. The block of size 3 covers bytes 3 to 5, and after size
    // 47 end is 47 * 48 / 2 = 1128, the whole of data.
    size_t end = 0;
    for (size_t size = 1; size <= 47; ++size) {
        end += size;
        // Seven bytes are one whole unit and at most three bytes after it. In a block of 11 bytes
        // they are bytes 4 to 10: the unit at 4 is all 0xEB, and bytes 8 to 10 are no whole unit.
        // Blocks shorter than seven bytes become 0xEB throughout.
        for (size_t i = end - std::min<size_t>(size, 7); i < end; ++i)
            data[i] = 0xEB;
        // The last end is no cut, as compress_in_blocks closes the last block at the end of data
        // itself.
        if (size < 47) cuts.push_back(end);
    }
    std::vector<round_trip> out;
    for (uint32_t start : {0u, 0x104u}) {
        chain c;
        c.arm = true;
        c.arm_start = start;
        c.preset = 0;
        out.push_back({"blocks of 1 to 47 bytes, start offset " + std::to_string(start), data,
                       compress_in_blocks(data, cuts, c, LZMA_CHECK_CRC32)});
    }
    return out;
}

std::vector<round_trip> streams_followed_by_more() {
    const bytes data = make_data(kind::kernel, 12345, 2);
    const bytes stream = compress(data);
    const bytes second = compress(make_data(kind::random, 999, 4));
    // 12345, the size of data, as a little-endian 32-bit word: 0x3039 is stored as 39 30 00 00.
    const bytes size_word = {0x39, 0x30, 0x00, 0x00};
    std::vector<round_trip> out;
    // The expected data is that of the first stream alone, whatever follows it. Both tails are
    // compared by address, so they have to be the named objects and not copies.
    for (const bytes* tail : {&size_word, &second}) {
        bytes input = stream;
        append(input, *tail);
        out.push_back(
            {tail == &second ? "followed by a second stream" : "followed by the size word", data,
             input});
    }
    return out;
}

// These are well-formed streams that liblzma writes itself, so the decoder must refuse them for
// their settings and not as corrupt. They come without the data, as there is no output to compare.
std::vector<std::pair<std::string, bytes>> streams_with_unsupported_settings() {
    const bytes data = make_data(kind::kernel, 20000, 8);
    std::vector<std::pair<std::string, bytes>> out;
    for (lzma_check check : {LZMA_CHECK_CRC64, LZMA_CHECK_SHA256})
        out.emplace_back("check " + std::to_string(check), compress(data, chain{}, check));
    lzma_options_lzma lzma;
    lzma_lzma_preset(&lzma, 1);
    lzma_options_delta delta = {};
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = 4;
    for (lzma_vli id :
         {LZMA_FILTER_X86, LZMA_FILTER_POWERPC, LZMA_FILTER_IA64, LZMA_FILTER_ARMTHUMB,
          LZMA_FILTER_SPARC, LZMA_FILTER_ARM64, LZMA_FILTER_DELTA}) {
        // The branch converters take null options as a start offset of 0. The delta filter has no
        // such default and needs its distance.
        lzma_filter filters[] = {{id, id == LZMA_FILTER_DELTA ? &delta : nullptr},
                                 {LZMA_FILTER_LZMA2, &lzma},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
        out.emplace_back("filter " + std::to_string(id), encode(data, filters, LZMA_CHECK_CRC32));
    }
    return out;
}

std::vector<std::pair<std::string, bytes>> small_streams() {
    // arm and tight are copied from c after its dictionary size is set, so all three share 64 KiB;
    // c itself stays without ARM.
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

// lzma2 holds the data after the ARM conversion, while data holds it as it was before, which is
// what a decoder must give back. The two are separate fields, so a case may change one and leave
// the other.
hand_block arm_lzma2_block(const bytes& data) {
    hand_block b;
    lzma_options_lzma lzma;
    lzma_lzma_preset(&lzma, 1);
    lzma_filter filters[] = {
        {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    b.lzma2 = encode_raw(data, filters);
    b.data = data;
    return b;
}

// Each chunk gets its own seed, counted up from the one given. Sizes must be from 1 to 65536, as
// put_stored_chunk requires.
hand_block stored_block(const std::vector<size_t>& chunk_sizes, uint32_t seed) {
    hand_block b = lzma2_block();
    for (size_t size : chunk_sizes) {
        const bytes chunk = random_bytes(size, seed++);
        // The first chunk has to reset the dictionary (0x01); later ones go on without a reset
        // (0x02).
        put_stored_chunk(b.lzma2, b.lzma2.empty() ? 0x01 : 0x02, chunk);
        append(b.data, chunk);
    }
    // The end byte of LZMA2: without it a decoder would take the bytes after the block's data as a
    // further chunk.
    b.lzma2.push_back(0x00);
    return b;
}

namespace {

hand_stream one_block(hand_block b) {
    hand_stream h;
    h.blocks.push_back(std::move(b));
    return h;
}

// An LZMA2 block of lead, prefix and data: LZMA chunks of lead (none when it
// is empty), the prefix in uncompressed chunks of the given control bytes,
// then LZMA chunks that liblzma makes of data with the prefix as its preset
// dictionary, so that their matches reach into it (*data_chunks_size bytes,
// the end byte included). Each part a multiple of 16 bytes long keeps the
// positions' low bits as the encoder saw them.
hand_block after_stored_chunks(const bytes& lead, const std::vector<bytes>& chunks,
                               const std::vector<uint8_t>& controls, const bytes& data,
                               size_t* data_chunks_size) {
    hand_block b = lzma2_block();
    if (!lead.empty()) {
        b.lzma2 = raw_lzma2(lead);
        // Left in place, it would end the block before the uncompressed chunks.
        b.lzma2.pop_back(); // its end byte
        b.data = lead;
    }
    bytes prefix;
    // controls is indexed alongside chunks, so it must hold at least as many bytes.
    for (size_t i = 0; i < chunks.size(); ++i) {
        put_stored_chunk(b.lzma2, controls[i], chunks[i]);
        append(prefix, chunks[i]);
    }
    // The encoder takes the prefix as already in the dictionary, so its first chunk resets the
    // state and sets properties but not the dictionary. A dictionary reset in the uncompressed
    // chunks thus decides whether the matches find their bytes.
    const bytes data_chunks = raw_lzma2(data, 0, &prefix);
    *data_chunks_size = data_chunks.size();
    append(b.lzma2, data_chunks);
    append(b.data, prefix);
    append(b.data, data);
    return b;
}

// repeated_after(distance) through LZMA2 that may reach 8 KiB back,
// declaring the dictionary of the property byte dict.
hand_stream far_match(size_t distance, uint8_t dict) {
    // The encoder's reach and the declared dictionary are set apart: the encoder may always go 8
    // KiB back, so it can write a match that lies outside the smaller dictionary the header
    // declares.
    hand_block b = lzma2_block(dict);
    b.data = repeated_after(distance);
    b.lzma2 = raw_lzma2(b.data, 8 << 10);
    return one_block(b);
}

} // namespace

// The first 300 bytes come again exactly distance bytes after their start: for 4096 the result is
// 4396 bytes long. The bytes between are random, so the long match an encoder finds has this
// distance. distance must be at least 300.
bytes repeated_after(size_t distance) {
    bytes data = random_bytes(distance, uint32_t(distance));
    data.insert(data.end(), data.begin(), data.begin() + 300);
    return data;
}

std::vector<hand_case> hand_built_cases() {
    // 3001 bytes lie within even the smallest dictionary of 4 KiB, so the cases that only change
    // the declared dictionary still decode. Longer data could hold matches that reach too far back
    // for it.
    const bytes data = make_data(kind::kernel, 3001, 12);
    const hand_stream valid = one_block(arm_lzma2_block(data));
    std::vector<hand_case> cases;
    // Builds the stream at once, so h may be changed again afterwards. The third field is the size
    // of the decoded data plus extra.
    auto add = [&](std::string what, const hand_stream& h, int expected, size_t extra = 16) {
        cases.push_back({std::move(what), h.build(), h.data().size() + extra, expected});
    };

    // Changes to the valid stream, one at a time.
    struct change {
        const char* what;
        // Lambdas without captures convert to this pointer type. The second argument is the first
        // block of the stream given as the first, so a change may touch both.
        void (*apply)(hand_stream&, hand_block&);
        int expected;
    };
    // The expected code tells two refusals apart: XZ_OPTIONS_ERROR for a field that reads well but
    // asks for something unsupported, XZ_DATA_ERROR for one that is malformed or contradicts the
    // rest of the stream.
    const change changes[] = {
        {"valid", [](hand_stream&, hand_block&) {}, XZ_STREAM_END},
        {"with size fields",
         [](hand_stream&, hand_block& b) {
             // Flag 0x40 announces the compressed size and 0x80 the uncompressed one. The fields
             // have to follow in that order.
             b.flags_extra = 0xC0;
             b.size_fields = vli(b.lzma2.size());
             append(b.size_fields, vli(b.data.size()));
         },
         XZ_STREAM_END},
        // The output is the dictionary: any declared dictionary size decodes.
        {"dictionary 4 KiB", [](hand_stream&, hand_block& b) { b.filters[4] = 0; }, XZ_STREAM_END},
        {"dictionary 32 MiB", [](hand_stream&, hand_block& b) { b.filters[4] = 0x1A; },
         XZ_STREAM_END},
        {"dictionary 4 GiB - 1", [](hand_stream&, hand_block& b) { b.filters[4] = 40; },
         XZ_STREAM_END},
        {"the largest block header", [](hand_stream&, hand_block& b) { b.header_size = 1024; },
         XZ_STREAM_END},
        {"check id 2", [](hand_stream& h, hand_block&) { h.check = 2; }, XZ_OPTIONS_ERROR},
        {"check id 15", [](hand_stream& h, hand_block&) { h.check = 15; }, XZ_OPTIONS_ERROR},
        {"stream flag bits", [](hand_stream& h, hand_block&) { h.check = 0x11; }, XZ_OPTIONS_ERROR},
        {"stream flags byte 0", [](hand_stream& h, hand_block&) { h.stream_flags0 = 1; },
         XZ_OPTIONS_ERROR},
        {"block flag bits", [](hand_stream&, hand_block& b) { b.flags_extra = 0x04; },
         XZ_OPTIONS_ERROR},
        {"three filters",
         [](hand_stream&, hand_block& b) {
             // ARM goes in front of the filters already there, so the chain still ends in LZMA2
             // and each filter alone is supported: only the count is too high.
             b.filters.insert(b.filters.begin(), {0x07, 0x00});
             b.filter_count = 3;
         },
         XZ_OPTIONS_ERROR},
        {"ARM as the last filter",
         [](hand_stream&, hand_block& b) {
             b.filters = {0x07, 0x00};
             b.filter_count = 1;
         },
         XZ_OPTIONS_ERROR},
        {"two LZMA2 filters",
         [](hand_stream&, hand_block& b) { b.filters = {0x21, 0x01, 0x10, 0x21, 0x01, 0x10}; },
         XZ_OPTIONS_ERROR},
        {"LZMA2 ahead of ARM",
         [](hand_stream&, hand_block& b) {
             b.filters = {0x21, 0x01, 0x10, 0x07, 0x00};
         },
         XZ_OPTIONS_ERROR},
        {"ARM start offset not a multiple of 4",
         [](hand_stream&, hand_block& b) {
             b.filters = {0x07, 0x04, 0x02, 0, 0, 0, 0x21, 0x01, 0x10};
         },
         XZ_OPTIONS_ERROR},
        {"ARM properties of 2 bytes",
         [](hand_stream&, hand_block& b) { b.filters = {0x07, 0x02, 0, 0, 0x21, 0x01, 0x10}; },
         XZ_OPTIONS_ERROR},
        {"a filter id of 2^62",
         [](hand_stream&, hand_block& b) {
             // 2^62 needs 63 bits, which fit the nine bytes of seven bits allowed. The integer is
             // well-formed, so the id is refused as unsupported and not as corrupt.
             b.filters = vli(uint64_t(1) << 62);
             append(b.filters, {0x00, 0x21, 0x01, 0x10});
         },
         XZ_OPTIONS_ERROR},
        {"LZMA2 dictionary 41", [](hand_stream&, hand_block& b) { b.filters[4] = 41; },
         XZ_OPTIONS_ERROR},
        {"LZMA2 property with a reserved bit",
         [](hand_stream&, hand_block& b) { b.filters[4] = 0x40; }, XZ_OPTIONS_ERROR},
        {"LZMA2 with 2 property bytes",
         [](hand_stream&, hand_block& b) { b.filters = {0x07, 0x00, 0x21, 0x02, 0x10, 0x00}; },
         XZ_OPTIONS_ERROR},
        {"header padding",
         [](hand_stream&, hand_block& b) {
             // Padding that is not null may be a field unknown to the decoder, hence an
             // unsupported setting and not corrupt data.
             b.header_padding_extra = {0, 1};
         },
         XZ_OPTIONS_ERROR},
        {"compressed size too small",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x40;
             // One byte short, the declared size leaves the end byte of the LZMA2 data outside.
             b.size_fields = vli(b.lzma2.size() - 1);
         },
         XZ_DATA_ERROR},
        {"compressed size too large",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x40;
             b.size_fields = vli(b.lzma2.size() + 1);
         },
         XZ_DATA_ERROR},
        {"compressed size 0",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x40;
             b.size_fields = vli(0);
         },
         XZ_DATA_ERROR},
        {"compressed size the largest integer, in nine bytes",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x40;
             // 63 one bits fill the nine bytes exactly: eight times FF, then 7F.
             b.size_fields = vli((uint64_t(1) << 63) - 1);
         },
         XZ_DATA_ERROR},
        {"uncompressed size too small",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x80;
             b.size_fields = vli(b.data.size() - 1);
         },
         XZ_DATA_ERROR},
        {"uncompressed size too large",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x80;
             b.size_fields = vli(b.data.size() + 1);
         },
         XZ_DATA_ERROR},
        // Multibyte integers longer than they need be, or longer than nine bytes.
        {"compressed size in a longer encoding",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x40;
             b.size_fields = vli(b.lzma2.size(), 3);
         },
         XZ_DATA_ERROR},
        {"uncompressed size in a longer encoding",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x80;
             // The value stays right and only the length is wrong: 3001 is B9 17 in its two bytes
             // and B9 97 00 in three, and a null byte at the end is not allowed.
             b.size_fields = vli(b.data.size(), 3);
         },
         XZ_DATA_ERROR},
        {"uncompressed size in ten bytes",
         [](hand_stream&, hand_block& b) {
             b.flags_extra = 0x80;
             // Nine bytes carry bits 0 to 62, so those of a tenth start at bit 63, and the 0x02
             // put there stands for bit 64.
             b.size_fields = vli(b.data.size(), 10);
             // A last byte that is not null and whose bits fall past 64:
             // the value is right, the encoding only too long.
             b.size_fields.back() = 0x02;
         },
         XZ_DATA_ERROR},
        {"filter id in a longer encoding",
         [](hand_stream&, hand_block& b) { b.filters = {0x87, 0x00, 0x00, 0x21, 0x01, 0x10}; },
         XZ_DATA_ERROR},
        {"properties size in a longer encoding",
         [](hand_stream&, hand_block& b) { b.filters = {0x07, 0x00, 0x21, 0x81, 0x00, 0x10}; },
         XZ_DATA_ERROR},
        {"index count in a longer encoding",
         [](hand_stream& h, hand_block&) {
             // records() starts with the count, a single byte for one record. It is cut off and
             // replaced by the same count in two bytes, 81 00, with the record itself unchanged.
             bytes list = h.records();
             list.erase(list.begin());
             h.index_list = vli(1, 2);
             append(*h.index_list, list);
         },
         XZ_DATA_ERROR},
        {"index record in a longer encoding",
         [](hand_stream& h, hand_block& b) {
             h.index_list = vli(1);
             append(*h.index_list, vli(h.unpadded_size(b), 4));
             append(*h.index_list, vli(b.data.size()));
         },
         XZ_DATA_ERROR},
        {"block padding", [](hand_stream&, hand_block& b) { b.padding_byte = 1; }, XZ_DATA_ERROR},
        {"block check", [](hand_stream&, hand_block& b) { b.data[100] ^= 1; }, XZ_DATA_ERROR},
        {"index uncompressed size",
         [](hand_stream& h, hand_block&) { h.index_uncompressed_delta = 1; }, XZ_DATA_ERROR},
        {"index unpadded size", [](hand_stream& h, hand_block&) { h.index_unpadded_delta = 4; },
         XZ_DATA_ERROR},
        {"index record count", [](hand_stream& h, hand_block&) { h.extra_records = 1; },
         XZ_DATA_ERROR},
        {"backward size", [](hand_stream& h, hand_block&) { h.backward_size_delta = 1; },
         XZ_DATA_ERROR},
        {"footer flags", [](hand_stream& h, hand_block&) { h.footer_check = 0; }, XZ_DATA_ERROR},
        {"LZMA2 data cut before its end byte",
         [](hand_stream&, hand_block& b) { b.lzma2.pop_back(); }, XZ_DATA_ERROR},
    };
    for (const change& c : changes) {
        // A fresh copy for each change, so that changes do not add up. h.blocks[0] belongs to the
        // copy, and valid stays as it is.
        hand_stream h = valid;
        c.apply(h, h.blocks[0]);
        add(c.what, h, c.expected);
    }

    // A header that its fields fill to the CRC-32, without padding: two
    // bytes of compressed size, three of uncompressed size, ARM and LZMA2.
    {
        // The size byte, the flags, 5 bytes of sizes, 2 of ARM and 3 of LZMA2 make 12; with the 4
        // of the CRC-32 that is 16, already a multiple of four. 20000 needs three bytes, being
        // above 16383. The check below throws if the data compresses to a size of another length.
        hand_block b = arm_lzma2_block(make_data(kind::kernel, 20000, 13));
        b.flags_extra = 0xC0;
        b.size_fields = vli(b.lzma2.size());
        append(b.size_fields, vli(b.data.size()));
        if (b.size_fields.size() != 5) throw std::runtime_error("the header would have padding");
        add("a header without padding", one_block(b), XZ_STREAM_END);
    }

    // Matches up to the declared dictionary decode; one byte farther is corrupt.
    const struct {
        // The distance 5000 comes with properties 0 and 2: the LZMA2 data is the same both times,
        // and only the dictionary declared in the header decides the result.
        size_t distance;
        uint8_t dict; // the property byte: 0 is 4 KiB, 1 is 6 KiB, 2 is 8 KiB
        int expected;
    } far[] = {{4095, 0, XZ_STREAM_END}, {4096, 0, XZ_STREAM_END}, {4097, 0, XZ_DATA_ERROR},
               {5000, 0, XZ_DATA_ERROR}, {6144, 1, XZ_STREAM_END}, {6145, 1, XZ_DATA_ERROR},
               {5000, 2, XZ_STREAM_END}};
    for (const auto& f : far)
        add("a match " + std::to_string(f.distance) + " back in a dictionary of property " +
                std::to_string(f.dict),
            far_match(f.distance, f.dict), f.expected);

    // Several blocks: every block padding, a block that decodes to nothing,
    // and an index whose count takes two bytes.
    {
        hand_stream h;
        // An uncompressed chunk of n bytes takes 3 bytes ahead of it and the end byte after it, so
        // these blocks have 5, 6, 7 and 8 bytes of data and need 3, 2, 1 and 0 bytes of padding.
        for (size_t size = 1; size <= 4; ++size)
            h.blocks.push_back(stored_block({size}, uint32_t(40 + size)));
        add("blocks with 3, 2, 1 and no padding bytes", h, XZ_STREAM_END);
        hand_stream empty = h;
        // The end byte alone is valid LZMA2 for no data. The block's data has to be cleared with
        // it, or its sizes and check would not match.
        empty.blocks[1].lzma2 = {0x00};
        empty.blocks[1].data.clear();
        add("a block that decodes to nothing", empty, XZ_STREAM_END);
        hand_stream swapped = h;
        // Count and records are all right in themselves, and so are their sums; only the order
        // differs from that of the blocks. A decoder has to compare more than totals to notice.
        swapped.index_list = vli(h.blocks.size());
        for (size_t i = h.blocks.size(); i-- > 0;)
            append(*swapped.index_list, h.record(h.blocks[i]));
        add("index records in the wrong order", swapped, XZ_DATA_ERROR);
        hand_stream many;
        // The count 130 is above 127 and is written as 82 01.
        for (uint32_t i = 0; i < 130; ++i)
            many.blocks.push_back(stored_block({1 + i % 7}, 100 + i));
        add("130 blocks", many, XZ_STREAM_END);
    }
    {
        hand_stream h = valid;
        h.check = 0;
        add("no check", h, XZ_STREAM_END);
        // A copy of the case just added, so nothing may be added between the two. The expected
        // result stays the same: the four null bytes come after the footer, where the stream has
        // already ended.
        hand_case padded = cases.back();
        padded.what = "followed by stream padding";
        append(padded.stream, {0, 0, 0, 0});
        cases.push_back(padded);
    }

    // LZMA2 chunks: the first must reset the dictionary, an LZMA chunk after
    // a reset must bring properties, and no match reaches before a reset.
    {
        const bytes a = random_bytes(1024, 50), b = random_bytes(1024, 51);
        // lead and the later data are both encoded by raw_lzma2 with the same lc, lp and pb. That
        // is why a chunk stripped of its properties can still decode with those that the lead's
        // chunks set.
        const bytes lead = make_data(kind::kernel, 2048, 52);
        // The first half of a, to be encoded after a and b. Its match goes 2048 bytes back, across
        // all of b, and finds its source only if b did not reset the dictionary.
        const bytes again(a.begin(), a.begin() + 512);
        const struct {
            const char* what;
            bool lead; // LZMA chunks ahead of the uncompressed ones
            std::vector<uint8_t> controls;
            // 0 leaves the byte that liblzma wrote.
            uint8_t lzma_control; // the next LZMA chunk's control byte as written
            int expected;
        } chunk_cases[] = {
            {"matches across an uncompressed chunk", false, {0x01, 0x02}, 0, XZ_STREAM_END},
            {"matches across a dictionary reset", false, {0x01, 0x01}, 0, XZ_DATA_ERROR},
            {"no dictionary reset at first", false, {0x02, 0x02}, 0, XZ_DATA_ERROR},
            {"no properties after a dictionary reset", false, {0x01, 0x02}, 0xA0, XZ_DATA_ERROR},
            {"no reset after a dictionary reset", false, {0x01, 0x02}, 0x80, XZ_DATA_ERROR},
            {"control byte 0x03", false, {0x01, 0x03}, 0, XZ_DATA_ERROR},
            {"a state reset after LZMA and uncompressed chunks",
             true,
             {0x02, 0x02},
             0xA0,
             XZ_STREAM_END},
            {"no properties after a dictionary reset that follows LZMA chunks",
             true,
             {0x01, 0x02},
             0xA0,
             XZ_DATA_ERROR},
        };
        for (const auto& c : chunk_cases) {
            size_t data_chunks_size;
            hand_block blk = after_stored_chunks(c.lead ? lead : bytes(), {a, b}, c.controls, again,
                                                 &data_chunks_size);
            // The chunks made of the data are the last part of the block, so counting back from
            // its end finds the first of them whatever comes ahead.
            const size_t first_lzma = blk.lzma2.size() - data_chunks_size;
            // The top three bits tell what the chunk resets: 0xC0 is a new state with new
            // properties and no dictionary reset. The edit below relies on this form, as it
            // removes the property byte.
            if ((blk.lzma2[first_lzma] & 0xE0) != 0xC0)
                throw std::runtime_error("liblzma's first chunk after a preset dictionary changed");
            // The low five bits are the top bits of the uncompressed size and must be kept. 0xA0
            // then asks for a state reset without properties, 0x80 for no reset at all.
            if (c.lzma_control) {
                // Without properties the chunk has no property byte after its sizes.
                blk.lzma2[first_lzma] = uint8_t(c.lzma_control | (blk.lzma2[first_lzma] & 0x1F));
                // The control byte and two sizes of two bytes each take offsets 0 to 4, so the
                // property byte is at 5.
                blk.lzma2.erase(blk.lzma2.begin() + ptrdiff_t(first_lzma + 5));
            }
            add(c.what, one_block(blk), c.expected);
        }
        // 65536 is the most the size field can express, as FF FF. The chunk of one byte after it
        // shows whether the decoder goes on at the right place.
        hand_block largest = stored_block({65536, 1}, 60);
        add("an uncompressed chunk of 64 KiB", one_block(largest), XZ_STREAM_END);
    }
    return cases;
}

// Collects streams alone, without expected results, and keeps valid and corrupt ones alike. The
// dictionaries set here are small, at most 64 KiB.
std::vector<std::pair<std::string, bytes>> fuzz_seeds() {
    chain arm;
    arm.arm = true;
    arm.dict_size = 64 << 10;
    chain plain;
    plain.preset = 0;
    plain.dict_size = 64 << 10;
    plain.lc = 0;
    plain.lp = 2;
    plain.pb = 2;
    chain offset = arm;
    offset.arm_start = 4096;
    offset.preset = 1;
    chain small = arm;
    // The 12000 bytes encoded with this chain are about three times its dictionary, so the early
    // bytes pass out of the encoder's reach.
    small.dict_size = 4 << 10;
    std::vector<std::pair<std::string, bytes>> seeds = {
        {"kernel, ARM, CRC32", compress(make_data(kind::kernel, 6000, 3), arm)},
        {"kernel, lc 0 lp 2 pb 2, no check",
         compress(make_data(kind::kernel, 3000, 4), plain, LZMA_CHECK_NONE)},
        {"kernel, ARM from 4096", compress(make_data(kind::kernel, 2000, 5), offset)},
        {"kernel, ARM, dictionary 4 KiB", compress(make_data(kind::kernel, 12000, 6), small)},
    };
    // Matches exactly as far back as the dictionary reaches.
    for (uint32_t dict : {4u << 10, 6u << 10}) {
        // The encoder's dictionary is just as large as the distance, so the repeated bytes are the
        // farthest it can still refer to.
        chain c;
        c.dict_size = dict;
        seeds.emplace_back("a match " + std::to_string(dict) + " back in as large a dictionary",
                           compress(repeated_after(dict), c));
    }
    for (auto& s : small_streams())
        seeds.push_back(std::move(s));
    for (const round_trip& t : streams_with_branches_at_block_ends())
        seeds.emplace_back(t.name, t.stream);
    // Larger cases, such as the one with a chunk of 64 KiB, are left out by the limit of 16 KiB on
    // the stream.
    for (const hand_case& c : hand_built_cases())
        if (c.stream.size() <= 16 << 10) seeds.emplace_back("hand-built: " + c.what, c.stream);
    return seeds;
}
