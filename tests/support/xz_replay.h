// The replay's cases: streams, and decodes of them (a stream, cut or with one
// byte changed, into an output buffer given as the limit or with no limit at
// all), each with the host's reference. xz-streams writes them with liblzma's
// verdicts; the replay reads them under qemu-arm and runs the image's decoder.
// Little-endian fixed-size fields, so that a 64-bit host writes what a 32-bit
// program reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/xz_verdict.h"

struct xz_replay_case {
    static constexpr uint32_t NO_CHANGE = 0xFFFFFFFF;
    uint32_t stream;      // index into the set's streams
    uint32_t cut;         // bytes of the stream taken
    uint32_t changed_at;  // the byte changed, or NO_CHANGE
    uint8_t change;       // the value it is changed by (exclusive or)
    bool no_limit;        // out_size without limit, as the image gives it, not the buffer's size
    uint32_t buffer_size; // bytes of the output buffer
    xz_reference ref;
};

struct xz_replay_set {
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> streams;
    std::vector<xz_replay_case> cases;

    uint32_t add_stream(std::string name, std::vector<uint8_t> stream);
    std::vector<uint8_t> input(const xz_replay_case& c) const;
    std::string describe(const xz_replay_case& c) const;

    // The set as a file holds it.
    std::vector<uint8_t> serialize() const;
    // Adds the streams and cases of a file's bytes; false when they are malformed.
    bool add_from(const std::vector<uint8_t>& file);
};
