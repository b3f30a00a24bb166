// The streams the XZ tests share: data of several kinds, streams liblzma
// makes of it, and streams put together by hand. The differential test
// checks the native decoder on them; the replay runs the image's decoder
// under qemu-arm on the same streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/xz/xz_codecs.h"
#include "tests/support/xz_hand_stream.h"

// periods: runs of a few random bytes repeated, every period from 1 to 24
// bytes, so that long matches overlap their own source.
enum class kind { kernel, random, zeros, mixed, periods };

bytes make_data(kind k, size_t size, uint32_t seed = 1);

// A filter chain: optionally the ARM converter, then LZMA2 from a preset
// with optional overrides.
struct chain {
    bool arm = false;
    uint32_t arm_start = 0;
    uint32_t preset = 6;
    int lc = -1, lp = -1, pb = -1;
    uint32_t dict_size = 0;
};

bytes compress(const bytes& data, const chain& c = {}, lzma_check check = LZMA_CHECK_CRC32);

// Several blocks, each ended by a full flush at a cut: every block starts a
// new dictionary, new positions and a new ARM converter.
bytes compress_in_blocks(const bytes& data, const std::vector<size_t>& cuts, const chain& c,
                         lzma_check check);

// A stream and the bytes it decodes to.
struct round_trip {
    std::string name;
    bytes data;
    bytes stream;
};

// Streams of liblzma's encoder, one group for each round-trip test.
std::vector<round_trip> streams_of_every_shape(); // sizes, kinds of data, ARM or not, checks
std::vector<round_trip> streams_of_every_preset();
std::vector<round_trip> streams_of_every_literal_and_position_context();
std::vector<round_trip> streams_of_arm_start_offsets();
std::vector<round_trip> streams_of_many_blocks();
// Blocks of every size modulo 16, whose last whole unit and last bytes hold
// BL instructions, through the ARM converter.
std::vector<round_trip> streams_with_branches_at_block_ends();
// Streams followed by the payload's size word or by a second stream.
std::vector<round_trip> streams_followed_by_more();

// Streams of settings the decoder refuses (checks, filters), which liblzma decodes.
std::vector<std::pair<std::string, bytes>> streams_with_unsupported_settings();

// Small streams with small dictionaries (liblzma allocates the whole
// dictionary at every decode), damaged at every byte by each of DAMAGE and
// cut at every length, decoded into DAMAGED_OUT_SIZE bytes.
std::vector<std::pair<std::string, bytes>> small_streams();
constexpr uint8_t DAMAGE[] = {0x01, 0x02, 0x10, 0x20, 0x40, 0x80, 0xFF};
constexpr size_t DAMAGED_OUT_SIZE = 8000;

// A block of data through ARM and LZMA2, as liblzma's raw encoder makes it.
hand_block arm_lzma2_block(const bytes& data);

// A block of LZMA2 data made of uncompressed chunks of the given sizes.
hand_block stored_block(const std::vector<size_t>& chunk_sizes, uint32_t seed);

// Random bytes whose first 300 come again distance bytes after their start.
bytes repeated_after(size_t distance);

// A hand-built stream with one thing changed, and the decoder's result.
struct hand_case {
    std::string what;
    bytes stream;
    size_t out_size;
    int expected;
};
std::vector<hand_case> hand_built_cases();

// The fuzzer's first corpus: small streams of the kinds the decoder takes,
// some with dictionaries of 4 and 6 KiB and matches as far back as those
// reach, the small streams, the blocks with branches at their ends, and the
// hand-built streams.
std::vector<std::pair<std::string, bytes>> fuzz_seeds();
