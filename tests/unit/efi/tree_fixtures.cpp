/*
 * Loads compiled device trees, lists what a tree contains and encodes property values in
 * big-endian order. list_tree walks the structure block once and keeps the names of the open nodes
 * on a stack, from which it forms the path of an entry. It uses libfdt for the header offsets and
 * the big-endian loads but finds the nodes and properties itself.
 */
#include "tests/unit/efi/tree_fixtures.h"

#include "fdt/libfdt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iomanip>
#include <ostream>

namespace {

constexpr uint32_t BEGIN_NODE = 1, END_NODE = 2, PROP = 3, NOP = 4, END = 9;

uint32_t word_at(const uint8_t* p) {
    return fdt32_ld(reinterpret_cast<const fdt32_t*>(p));
}

uint32_t aligned4(uint32_t n) {
    return (n + 3) & ~3u;
}

} // namespace

test_tree::test_tree(const std::string& name) {
    std::ifstream in(std::string(TREE_DIR) + "/" + name + ".dtb", std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(data.empty()) << name;
    bytes = static_cast<uint32_t>(data.size());
    // Rounding up to whole 64-bit words gives the blob its alignment: 13 bytes take two words, and
    // the bytes past the end stay zero.
    words.resize((data.size() + 7) / 8);
    std::memcpy(words.data(), data.data(), data.size());
}

std::ostream& operator<<(std::ostream& out, const tree_entry& e) {
    out << e.path;
    if (e.property.empty()) return out;
    out << ":" << e.property << "=";
    for (unsigned char c : e.value)
        out << std::hex << std::setw(2) << std::setfill('0') << int(c);
    return out << std::dec;
}

std::vector<tree_entry> list_tree(const void* blob) {
    const uint8_t* base = static_cast<const uint8_t*>(blob);
    const uint8_t* p = base + fdt_off_dt_struct(blob);
    const char* strings = reinterpret_cast<const char*>(base + fdt_off_dt_strings(blob));
    std::vector<tree_entry> entries;
    std::vector<std::string> path;
    auto joined = [&] {
        std::string text;
        // path[0] is the root's empty name and is skipped: "", "cpus", "cpu@0" gives /cpus/cpu@0,
        // and the root alone gives /.
        for (size_t i = 1; i < path.size(); ++i)
            text += "/" + path[i];
        return text.empty() ? std::string("/") : text;
    };
    for (;;) {
        uint32_t token = word_at(p);
        p += 4;
        if (token == BEGIN_NODE) {
            std::string name(reinterpret_cast<const char*>(p));
            path.push_back(name);
            entries.push_back({joined(), "", ""});
            // A name and its NUL are padded to a multiple of 4, as property values are: "cpus"
            // takes 5 bytes and p moves by 8.
            p += aligned4(static_cast<uint32_t>(name.size() + 1));
        } else if (token == PROP) {
            uint32_t length = word_at(p), name_offset = word_at(p + 4);
            std::string value(reinterpret_cast<const char*>(p + 8), length);
            entries.push_back({joined(), strings + name_offset, value});
            p += 8 + aligned4(length);
        } else if (token == END_NODE) {
            path.pop_back();
        } else if (token == END) {
            return entries;
        } else if (token != NOP) {
            // Past an unknown token the place of the next one is not known, so the walk ends with
            // the entries it has.
            ADD_FAILURE() << "bad token " << token;
            return entries;
        }
    }
}

std::string be32(uint32_t value) {
    char bytes[4];
    fdt32_st(bytes, value);
    return std::string(bytes, 4);
}

std::string be64(uint64_t value) {
    char bytes[8];
    fdt64_st(bytes, value);
    return std::string(bytes, 8);
}
