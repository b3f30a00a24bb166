/*
 * Keeps a replay set in memory and turns it into one flat byte sequence and back. serialize writes
 * a magic, then the counted streams with their names, then the counted cases; add_from reads the
 * same fields in the same order and widths, so a change to one needs the same change in the other.
 * Reads go through a reader whose ok flag, once cleared, stays cleared, which lets the parsing
 * check for truncation late.
 */
#include "tests/support/xz_replay.h"

namespace {

constexpr uint8_t MAGIC[4] = {'Q', 'X', 'Z', 'R'};

void put(std::vector<uint8_t>& out, uint64_t v, int size) {
    for (int i = 0; i < size; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

struct reader {
    const std::vector<uint8_t>& in;
    size_t at = 0;
    bool ok = true;

    uint64_t get(int size) {
        // at never passes in.size(), so the subtraction cannot wrap, whereas at + size could. A
        // failed read returns 0 and leaves at where it was.
        if (in.size() - at < size_t(size)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= uint64_t(in[at++]) << (8 * i);
        return v;
    }
    std::vector<uint8_t> take(uint64_t size) {
        // Compared before anything is allocated, so a huge length in a malformed file costs no
        // memory.
        if (in.size() - at < size) {
            ok = false;
            return {};
        }
        std::vector<uint8_t> out(in.begin() + ptrdiff_t(at), in.begin() + ptrdiff_t(at + size));
        at += size_t(size);
        return out;
    }
};

} // namespace

uint32_t xz_replay_set::add_stream(std::string name, std::vector<uint8_t> stream) {
    // Names and streams grow together, so one index serves both; the index returned is what a
    // case's stream field holds.
    names.push_back(std::move(name));
    streams.push_back(std::move(stream));
    return uint32_t(streams.size() - 1);
}

std::vector<uint8_t> xz_replay_set::input(const xz_replay_case& c) const {
    const std::vector<uint8_t>& s = streams[c.stream];
    // Needs cut within the stream and changed_at below cut. add_from checks both; code that fills
    // cases directly must keep to them.
    std::vector<uint8_t> in(s.begin(), s.begin() + ptrdiff_t(c.cut));
    if (c.changed_at != xz_replay_case::NO_CHANGE) in[c.changed_at] ^= c.change;
    return in;
}

std::string xz_replay_set::describe(const xz_replay_case& c) const {
    std::string d = names[c.stream];
    if (c.cut != streams[c.stream].size()) d += ", cut to " + std::to_string(c.cut);
    if (c.changed_at != xz_replay_case::NO_CHANGE)
        d += ", byte " + std::to_string(c.changed_at) + " ^ " + std::to_string(c.change);
    d +=
        ", into " + std::to_string(c.buffer_size) + " bytes" + (c.no_limit ? " without limit" : "");
    return d;
}

std::vector<uint8_t> xz_replay_set::serialize() const {
    std::vector<uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    put(out, streams.size(), 4);
    for (size_t i = 0; i < streams.size(); ++i) {
        put(out, names[i].size(), 4);
        out.insert(out.end(), names[i].begin(), names[i].end());
        put(out, streams[i].size(), 4);
        out.insert(out.end(), streams[i].begin(), streams[i].end());
    }
    put(out, cases.size(), 4);
    for (const xz_replay_case& c : cases) {
        put(out, c.stream, 4);
        put(out, c.cut, 4);
        put(out, c.changed_at, 4);
        put(out, c.change, 1);
        put(out, c.no_limit, 1);
        put(out, c.buffer_size, 4);
        const xz_reference& r = c.ref;
        // One bit a flag: a stream that is judged and decodes, with nothing else set, gives 1 | 2
        // = 3.
        put(out,
            r.judged | r.decodes << 1 | r.unsupported << 2 | r.unsupported_first << 3 |
                r.not_xz << 4,
            1);
        put(out, r.out_pos, 8);
        put(out, r.digest, 8);
        put(out, r.in_pos, 8);
    }
    return out;
}

// Appends to what the set already holds. On false, the streams and cases read before the fault
// stay in it.
bool xz_replay_set::add_from(const std::vector<uint8_t>& in) {
    reader r{in};
    if (r.take(sizeof MAGIC) != std::vector<uint8_t>(MAGIC, MAGIC + sizeof MAGIC)) return false;
    const uint32_t first = uint32_t(streams.size());
    for (uint64_t i = 0, n = r.get(4); i < n && r.ok; ++i) {
        std::vector<uint8_t> name = r.take(r.get(4));
        std::vector<uint8_t> stream = r.take(r.get(4));
        add_stream(std::string(name.begin(), name.end()), std::move(stream));
    }
    for (uint64_t i = 0, n = r.get(4); i < n && r.ok; ++i) {
        xz_replay_case c;
        // Indices in the file count from its own first stream. With 3 streams already in the set,
        // the file's stream 0 becomes 3.
        c.stream = first + uint32_t(r.get(4));
        c.cut = uint32_t(r.get(4));
        c.changed_at = uint32_t(r.get(4));
        c.change = uint8_t(r.get(1));
        c.no_limit = r.get(1) != 0;
        c.buffer_size = uint32_t(r.get(4));
        const uint64_t flags = r.get(1);
        c.ref.judged = flags & 1;
        c.ref.decodes = flags & 2;
        c.ref.unsupported = flags & 4;
        c.ref.unsupported_first = flags & 8;
        c.ref.not_xz = flags & 16;
        c.ref.out_pos = r.get(8);
        c.ref.digest = r.get(8);
        c.ref.in_pos = r.get(8);
        // The stream index is tested first because the cut test uses it to look up the stream.
        if (c.stream >= streams.size() || c.cut > streams[c.stream].size() ||
            (c.changed_at != xz_replay_case::NO_CHANGE && c.changed_at >= c.cut))
            return false;
        cases.push_back(c);
    }
    // Bytes left over after the last case also make the file malformed.
    return r.ok && r.at == in.size();
}
