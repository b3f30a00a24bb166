/*
 * Supplies the blobs that the scenarios and tests run on, as byte vectors with a name and an
 * alignment offset. load_tree() reads a .dtb file from disk; relayout() rebuilds one with its
 * blocks in another order, and damage_header() and damage_blocks() write other words into fresh
 * copies. Fields are reached through header_field() and set_header_field(), which take byte
 * offsets and convert big-endian words. The two fixture functions at the end collect the results
 * in a fixed order.
 */
#include "tests/host/fdt/fixtures.h"

#include "fdt/fdt.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t f_totalsize = offsetof(fdt_header, totalsize);
constexpr size_t f_off_struct = offsetof(fdt_header, off_dt_struct);
constexpr size_t f_off_strings = offsetof(fdt_header, off_dt_strings);
constexpr size_t f_off_rsvmap = offsetof(fdt_header, off_mem_rsvmap);
constexpr size_t f_version = offsetof(fdt_header, version);
constexpr size_t f_last_comp = offsetof(fdt_header, last_comp_version);
constexpr size_t f_size_strings = offsetof(fdt_header, size_dt_strings);
constexpr size_t f_size_struct = offsetof(fdt_header, size_dt_struct);

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

uint32_t word(const std::vector<uint8_t>& t, size_t at) {
    return header_field(t, at);
}
void set_word(std::vector<uint8_t>& t, size_t at, uint32_t v) {
    set_header_field(t, at, v);
}

// Bytes of the reservation map with its terminator.
uint32_t rsv_bytes(const std::vector<uint8_t>& t) {
    // An entry is a 64-bit address and a 64-bit size, 16 bytes in all, and only the size is
    // tested, so the map ends at the first entry of size zero whatever its address. Past the end
    // of the blob word() gives 0, which also stops the loop. Two reservations and the terminator
    // make 48 bytes.
    uint32_t at = word(t, f_off_rsvmap);
    while (word(t, at + 8) || word(t, at + 12))
        at += 16;
    return at + 16 - word(t, f_off_rsvmap);
}

// The tree's three blocks laid out anew behind its header, in the order of
// `order` ('r' reservations, 's' structure, 't' strings), gap bytes apart.
std::vector<uint8_t> relayout(const std::vector<uint8_t>& in, const char* order, uint32_t gap) {
    // The header is copied at its version 17 length, and the sizes of the structure and strings
    // blocks are taken from it, so the input must be a version 17 tree at least that long.
    std::vector<uint8_t> out(in.begin(), in.begin() + FDT_V17_SIZE);
    for (const char* c = order; *c; ++c) {
        // Rounds the start of the block up to a multiple of 8 after the gap; resize() fills the
        // space with zeros. Behind the 40-byte header a gap of 24 gives (40 + 24 + 7) & ~7 = 64.
        out.resize((out.size() + gap + 7) & ~size_t(7));
        size_t field, at = out.size();
        uint32_t size;
        if (*c == 'r')
            field = f_off_rsvmap, size = rsv_bytes(in);
        else if (*c == 's')
            field = f_off_struct, size = word(in, f_size_struct);
        else
            field = f_off_strings, size = word(in, f_size_strings);
        uint32_t from = word(in, field);
        out.insert(out.end(), in.begin() + from, in.begin() + from + size);
        set_word(out, field, uint32_t(at));
    }
    set_word(out, f_totalsize, uint32_t(out.size()));
    return out;
}

// Offset in the blob of the first occurrence of text (with its terminator).
size_t find_text(const std::vector<uint8_t>& t, const char* text) {
    // The terminator is part of the search, so text matches only where a string ends with it; the
    // tail of a longer string also counts.
    auto at = std::search(t.begin(), t.end(), text, text + std::strlen(text) + 1);
    if (at == t.end()) std::abort();
    return size_t(at - t.begin());
}

// The structure-block offset of the first token of a property of the root:
// root tag, empty name (4 bytes), then the property.
size_t first_root_property(const std::vector<uint8_t>& t) {
    return word(t, f_off_struct) + 8;
}

struct header_damage {
    const char* field_name;
    size_t field;
    std::vector<uint32_t> values;
};

void add(std::vector<fixture>& out, const std::string& name, std::vector<uint8_t> bytes,
         size_t misalign = 0) {
    out.push_back({name, std::move(bytes), misalign});
}

// One copy per value of each header field.
void damage_header(std::vector<fixture>& out, const std::string& base,
                   const std::vector<uint8_t>& t) {
    // Many of the values below come from this blob's own offsets and sizes, to fall just before,
    // on or just after a block's boundary.
    uint32_t total = word(t, f_totalsize), st = word(t, f_off_struct), str = word(t, f_off_strings);
    uint32_t st_size = word(t, f_size_struct), str_size = word(t, f_size_strings);
    uint32_t rsv = word(t, f_off_rsvmap), end = str + str_size;
    const header_damage fields[] = {
        {"magic", 0, {0, FDT_MAGIC + 1, 0x2ff20112, 0xedfe0dd0}},
        {"totalsize",
         f_totalsize,
         {0, 8, 27, 28, 32, 36, 39, 40, end - 1, end, total - 1, total + 1, 0x7ffffffe, 0x7fffffff,
          0x80000000, 0xffffffff}},
        {"off_mem_rsvmap",
         f_off_rsvmap,
         {0, 27, 32, 36, 39, 40, total - 16, total - 1, total, total + 1, st, str, 0xffffffff}},
        {"off_dt_struct",
         f_off_struct,
         {0, 36, 40, st + 1, st + 2, st + 4, rsv, str, total - 4, total, total + 1, 0xfffffff0}},
        {"size_dt_struct",
         f_size_struct,
         {0, 4, 8, st_size - 4, st_size - 1, st_size + 4, total - st, total - st + 1, 0xffffffff}},
        {"off_dt_strings",
         f_off_strings,
         {0, 40, st, str + 1, total - 1, total, total + 1, 0xffffffff}},
        {"size_dt_strings",
         f_size_strings,
         {0, 1, str_size - 1, str_size + 1, total - str, total - str + 1, 0xffffffff}},
    };
    // Each copy has one field overwritten and is named after it in hex: totalsize 40 gives
    // "basic-totalsize-28". Where two values of a list coincide, two fixtures share both name and
    // bytes.
    for (const header_damage& d : fields)
        for (uint32_t v : d.values) {
            std::vector<uint8_t> copy = t;
            set_word(copy, d.field, v);
            add(out, base + "-" + d.field_name + "-" + hex(v), std::move(copy));
        }
    for (uint32_t version : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 18u, 0x7fffffffu, 0xffffffffu})
        for (uint32_t last : {0u, 1u, 2u, 16u, 17u, 18u}) {
            std::vector<uint8_t> copy = t;
            set_word(copy, f_version, version);
            set_word(copy, f_last_comp, last);
            add(out, base + "-version-" + hex(version) + "-" + hex(last), std::move(copy));
        }
}

// Damage inside the structure and strings blocks of a version-17 tree.
void damage_blocks(std::vector<fixture>& out, const std::vector<uint8_t>& t) {
    uint32_t st = word(t, f_off_struct), st_size = word(t, f_size_struct);
    uint32_t str_size = word(t, f_size_strings);
    // A property is its tag, its length at + 4, the offset of its name at + 8 and its value from +
    // 12, padded to 4 bytes.
    size_t prop = first_root_property(t);
    auto with = [&](const char* name, auto change) {
        std::vector<uint8_t> copy = t;
        change(copy);
        add(out, std::string("basic-") + name, std::move(copy));
    };
    with("unknown-tag", [&](auto& c) { set_word(c, prop, 5); });
    with("end-tag-in-node", [&](auto& c) { set_word(c, prop, FDT_END); });
    with("end-node-early", [&](auto& c) { set_word(c, prop, FDT_END_NODE); });
    with("begin-node-for-prop", [&](auto& c) { set_word(c, prop, FDT_BEGIN_NODE); });
    with("prop-as-nops", [&](auto& c) {
        // Covers tag, length, name offset and padded value, so the tree stays well formed and
        // merely loses the property. A length of 5 is padded to 8 and makes 12 + 8 = 20 bytes,
        // five NOP tokens.
        uint32_t len = word(c, prop + 4);
        for (size_t at = prop; at < prop + 12 + ((len + 3) & ~3u); at += 4)
            set_word(c, at, FDT_NOP);
    });
    // The largest lengths wrap in 32-bit sums: 0xfffffffc + 12 gives 8, and 0xffffffff rounded up
    // to a multiple of 4 gives 0.
    for (uint32_t len : {1u, 5u, st_size, 0x7fffffffu, 0xfffffff0u, 0xfffffffcu, 0xffffffffu})
        with(("prop-len-" + hex(len)).c_str(), [&](auto& c) { set_word(c, prop + 4, len); });
    for (uint32_t off :
         {str_size - 1, str_size, str_size + 1, 0x7fffffffu, 0x80000000u, 0xffffffffu})
        with(("nameoff-" + hex(off)).c_str(), [&](auto& c) { set_word(c, prop + 8, off); });
    // The structure block closes with the root's end-node tag and the end tag, the words 8 and 4
    // bytes before its end.
    with("end-tag-missing", [&](auto& c) { set_word(c, st + st_size - 4, FDT_NOP); });
    with("end-tag-as-end-node", [&](auto& c) { set_word(c, st + st_size - 4, FDT_END_NODE); });
    with("root-end-node-missing", [&](auto& c) { set_word(c, st + st_size - 8, FDT_NOP); });
    // The structure block ends inside a node's name, the strings block
    // inside a property's name.
    with("struct-ends-in-name", [&](auto& c) {
        set_word(c, f_size_struct, uint32_t(find_text(c, "leaf@3100") + 3 - st));
    });
    with("strings-end-in-name", [&](auto& c) { set_word(c, f_size_strings, str_size - 2); });
    with("node-name-unterminated", [&](auto& c) {
        // Name and terminator take 7 bytes and are padded to 8; all 8 become letters, so the name
        // goes on to the first zero byte of the tag behind it.
        size_t at = find_text(c, "chosen");
        std::memset(&c[at], 'x', 8); // the name runs into its first property's tag
    });
    // The word is the low half of the third entry's size. A size of 1 keeps that entry from ending
    // the map, and the bytes behind it are read as further entries.
    with("rsvmap-unterminated",
         [&](auto& c) { set_word(c, word(c, f_off_rsvmap) + 2 * 16 + 12, 1); });
    with("strings-over-struct", [&](auto& c) { set_word(c, f_off_strings, st); });
    with("struct-over-rsvmap", [&](auto& c) { set_word(c, f_off_struct, word(c, f_off_rsvmap)); });
    with("rsvmap-over-struct", [&](auto& c) { set_word(c, f_off_rsvmap, st); });
}

} // namespace

uint32_t header_field(const std::vector<uint8_t>& t, size_t at) {
    if (at + 4 > t.size()) return 0;
    return uint32_t(t[at]) << 24 | uint32_t(t[at + 1]) << 16 | uint32_t(t[at + 2]) << 8 | t[at + 3];
}

// Unlike header_field(), this does not check the range: at + 4 must not exceed the size. The value
// 0x148 is stored as 00 00 01 48.
void set_header_field(std::vector<uint8_t>& t, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        t[at + i] = uint8_t(v >> (24 - 8 * i));
}

std::vector<uint8_t> load_tree(const std::string& folder, const std::string& name) {
    std::ifstream in(folder + "/" + name + ".dtb", std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s/%s.dtb\n", folder.c_str(), name.c_str());
        std::abort();
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<fixture> tree_fixtures(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".dtb") names.push_back(entry.path().stem().string());
    // The directory lists its files in no particular order; sorting makes the sequence the same on
    // every run.
    std::sort(names.begin(), names.end());
    std::vector<fixture> out;
    for (const std::string& name : names)
        add(out, name, load_tree(folder, name));

    std::vector<uint8_t> basic = load_tree(folder, "basic");
    add(out, "layout-strings-first", relayout(basic, "rts", 0));
    add(out, "layout-struct-first", relayout(basic, "srt", 0));
    add(out, "layout-rsvmap-last", relayout(basic, "str", 0));
    add(out, "layout-gaps", relayout(basic, "rst", 24));
    return out;
}

std::vector<fixture> damaged_fixtures(const std::string& folder) {
    std::vector<fixture> out;
    std::vector<uint8_t> basic = load_tree(folder, "basic");
    damage_header(out, "basic", basic);
    damage_header(out, "basic-v16", load_tree(folder, "basic-v16"));
    damage_header(out, "basic-v2", load_tree(folder, "basic-v2"));
    damage_blocks(out, basic);
    // An offset of 4 still suits 32-bit words but not the 8-byte alignment that a blob has to
    // have; 1 and 2 break both.
    for (size_t misalign : {1, 2, 4})
        add(out, "basic-misaligned-" + std::to_string(misalign), basic, misalign);
    add(out, "minimal-misaligned-4", load_tree(folder, "minimal"), 4);
    return out;
}
