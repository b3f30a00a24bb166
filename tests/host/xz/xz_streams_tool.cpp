// xz-streams: writes the streams that the XZ tests share.
//   xz-streams seeds DIR                 the fuzzer's first corpus, one file a stream
//   xz-streams replay OUT DATA_DIR       the differential test's streams and their
//                                        variants, and the files of DATA_DIR, with
//                                        the host's references, for the replay
//   xz-streams replay-files OUT DIR...   every file of the folders (a fuzz corpus) likewise
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/host/xz/xz_reference.h"
#include "tests/host/xz/xz_streams.h"
#include "tests/support/xz_replay.h"
#include "tests/unit/support/test_files.h"

namespace {

namespace fs = std::filesystem;

// The output limit of the fuzzer, for the files of a corpus.
constexpr size_t CORPUS_OUT_SIZE = 1 << 16;
// For the files of the test data: the largest decodes to 13,483,182 bytes.
constexpr size_t DATA_OUT_SIZE = 16 << 20;

void write_file(const fs::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file name from a stream's name: lower-case letters, digits and dashes.
std::string file_name(size_t index, const std::string& name) {
    std::string out = std::to_string(index) + "-";
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep || (c >= 'A' && c <= 'Z'))
            out += char(keep ? c : c - 'A' + 'a');
        else if (out.back() != '-')
            out += '-';
    }
    return out + ".xz";
}

// Decodes of a case's input: into out_limit bytes; and when liblzma decodes
// it, into exactly its output, with that as the limit and without limit,
// and into one byte less.
void add_decodes(xz_replay_set& set, xz_replay_case c, size_t out_limit) {
    const bytes input = set.input(c);
    c.no_limit = false;
    c.buffer_size = uint32_t(out_limit);
    c.ref = reference_of(input, out_limit);
    set.cases.push_back(c);
    if (!c.ref.judged || !c.ref.decodes) return;
    const uint32_t exact = uint32_t(c.ref.out_pos);
    c.buffer_size = exact;
    if (exact != out_limit) set.cases.push_back(c);
    c.no_limit = true;
    set.cases.push_back(c);
    if (exact == 0) return;
    c.no_limit = false;
    c.buffer_size = exact - 1;
    c.ref = reference_of(input, exact - 1);
    set.cases.push_back(c);
}

void add_stream(xz_replay_set& set, std::string name, bytes stream, size_t out_limit) {
    const uint32_t cut = uint32_t(stream.size());
    const uint32_t index = set.add_stream(std::move(name), std::move(stream));
    add_decodes(set, {index, cut, xz_replay_case::NO_CHANGE, 0, false, 0, {}}, out_limit);
}

// The files of dir in name order, each content once (seen holds those taken).
void add_files(xz_replay_set& set, const fs::path& dir, size_t out_limit, std::set<bytes>& seen) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        bytes data = test_files::read(f.string());
        if (seen.insert(data).second)
            add_stream(set, f.filename().string(), std::move(data), out_limit);
    }
}

xz_replay_set differential(const fs::path& data_dir) {
    xz_replay_set set;
    for (const auto& group : {streams_of_every_shape(), streams_of_every_preset(),
                              streams_of_every_literal_and_position_context(),
                              streams_of_arm_start_offsets(), streams_of_many_blocks(),
                              streams_with_branches_at_block_ends(), streams_followed_by_more()})
        for (const round_trip& t : group)
            add_stream(set, t.name, t.stream, t.data.size());
    for (auto& [name, stream] : streams_with_unsupported_settings())
        add_stream(set, name, std::move(stream), 20000);
    for (hand_case& c : hand_built_cases())
        add_stream(set, "hand-built: " + c.what, std::move(c.stream), c.out_size);
    for (auto& [name, stream] : small_streams()) {
        const uint32_t size = uint32_t(stream.size());
        const uint32_t index = set.add_stream(name, std::move(stream));
        for (uint32_t i = 0; i < size; ++i)
            for (uint8_t x : DAMAGE)
                add_decodes(set, {index, size, i, x, false, 0, {}}, DAMAGED_OUT_SIZE);
        for (uint32_t cut = 0; cut <= size; ++cut)
            add_decodes(set, {index, cut, xz_replay_case::NO_CHANGE, 0, false, 0, {}},
                        DAMAGED_OUT_SIZE);
    }
    std::set<bytes> seen;
    add_files(set, data_dir, DATA_OUT_SIZE, seen);
    return set;
}

int usage() {
    std::fprintf(stderr,
                 "usage: xz-streams seeds DIR | replay OUT DATA_DIR | replay-files OUT DIR...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "seeds" && argc == 3) {
        const fs::path dir = argv[2];
        fs::remove_all(dir);
        fs::create_directories(dir);
        const auto seeds = fuzz_seeds();
        for (size_t i = 0; i < seeds.size(); ++i)
            write_file(dir / file_name(i, seeds[i].first), seeds[i].second);
        return 0;
    }
    xz_replay_set set;
    if (command == "replay" && argc == 4) {
        set = differential(argv[3]);
    } else if (command == "replay-files") {
        std::set<bytes> seen;
        for (int i = 3; i < argc; ++i)
            add_files(set, argv[i], CORPUS_OUT_SIZE, seen);
    } else {
        return usage();
    }
    write_file(argv[2], set.serialize());
    std::printf("xz-streams: %zu streams, %zu cases in %s\n", set.streams.size(), set.cases.size(),
                argv[2]);
    return 0;
}
