#include "boot/ram_start.h"
#include "tests/unit/support/guarded_bytes.h"
#include "tests/unit/support/test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// A compiled tree at an 8-byte aligned address, as libfdt wants it: a name
// of this test's trees, or a path without ".dtb".
struct tree {
    // Owns the blob: the pointer from blob() is good only while this object lives and the vector
    // is not resized.
    std::vector<uint64_t> words;
    explicit tree(const std::string& name) {
        std::string path = name.find('/') == std::string::npos ? TREE_DIR "/" + name : name;
        std::ifstream in(path + ".dtb", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_FALSE(bytes.empty()) << name;
        // Rounds up to whole words, so 9 bytes take (9 + 7) / 8 = 2 words; resize zeroes the
        // unused tail.
        words.resize((bytes.size() + 7) / 8);
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(words.data()));
    }
    const void* blob() const { return words.data(); }
};

TEST(RamStart, FromTheMemoryNodes) {
    struct {
        const char* tree;
        uint32_t guess, expected;
        const char* why;
    } cases[] = {
        {"one_bank", 0x80000000, 0x80000000, "the guess lies in the bank"},
        {"one_bank", 0xBFFFFFFF, 0xBFFFFFFF, "the guess at the bank's last byte"},
        {"one_bank", 0xC0000000, 0x80000000, "the guess just past the bank"},
        {"one_bank", 0x00000000, 0x80000000, "the lowest base, already on 2 MiB"},
        {"default_cells", 0, 0x40200000, "one cell each; the lowest base rounded up to 2 MiB"},
        {"first_cell_only", 0, 0x40200000, "an empty range counts for nothing"},
        {"first_cell_only", 0x40100000, 0x40100000, "first cell of the counts; leftover cell"},
        {"end_at_4gib", 0xF8000000, 0xF8000000, "the range's end is compared in 64 bits"},
        {"end_at_4gib", 0x10000000, 0xC0000000, "below the range"},
        {"two_cells", 0x08000000, 0x90000000, "a range above 4 GiB is skipped"},
        {"mixed_cells", 0x9FFFFFFF, 0x9FFFFFFF, "two address cells, then one size cell"},
        {"mixed_cells", 0xA0000000, 0x80000000, "just past the range that the size cell ends"},
        {"whole_4gib", 0xFFFF0000, 0xFFFF0000, "4 GiB from 0"},
        {"usable_memory", 0, 0x60000000, "usable memory wins over reg, even too short"},
        {"usable_memory", 0x40000000, 0x60000000, "reg is not read beside usable memory"},
        {"two_banks", 0x80000000, 0x80000000, "the range that holds the guess ends the walk"},
        {"two_banks", 0x70000000, 0, "a lowest base of 0, in a nested node"},
        {"last_boundary", 0, 0xFFE00000, "the last 2 MiB boundary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        tree t(c.tree);
        EXPECT_EQ(ram_start_from_dt(c.guess, t.blob()), c.expected) << c.tree;
    }
}

// A memory node whose "status" says it is not in use neither holds the guess
// nor gives the lowest base.
TEST(RamStart, OnlyMemoryNodesInUseCount) {
    // One tree serves all rows: a guess inside a node in use returns itself, and a guess inside
    // any other node falls back to 0x48000000.
    tree t("memory_status");
    struct {
        uint32_t guess, expected;
        const char* why;
    } cases[] = {
        {0x0E000000, 0x48000000, "disabled"},
        {0x10000000, 0x48000000, "fail"},
        {0x20000000, 0x48000000, "reserved"},
        {0x30000000, 0x48000000, "empty"},
        {0x38000000, 0x48000000, "okay-ish"},
        {0x00000000, 0x48000000, "the lowest base in use: okay without its terminator"},
        {0x48000000, 0x48000000, "okay without its terminator"},
        {0x50000000, 0x50000000, "ok"},
        {0x60000000, 0x60000000, "okay"},
        {0x70000000, 0x70000000, "no status"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ram_start_from_dt(c.guess, t.blob()), c.expected) << c.why;

    // QEMU's own tree of virt with secure=on, the image above its 2 GiB of RAM:
    // the secure RAM at 0x0E000000 is disabled.
    tree virt_secure(QEMU_TREE_DIR "/virt-2g-2cpu-secure");
    // 0xC0000000 is 0x40000000 plus 2 GiB, the first address past RAM, so the answer must come
    // from the lowest base. Were the disabled node counted, that base would be 0x0E000000.
    EXPECT_EQ(ram_start_from_dt(0xC0000000, virt_secure.blob()), 0x40000000u);
}

using property = std::pair<std::string, std::vector<uint8_t>>;

void put_be32(std::vector<uint8_t>& out, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(word >> shift));
}

std::vector<uint8_t> cells(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        put_be32(out, w);
    return out;
}

std::vector<uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

// A tree that ends in the middle of its root: the root's properties in order,
// and the blob's last byte the last byte of the last value, with no padding
// or end tags after it and the strings block before the structure block. dtc
// writes no such tree; device_type_unterminated.dtb was found in this shape.
std::vector<uint8_t> tree_ending_in(const std::vector<property>& properties) {
    std::vector<uint8_t> strings, structure;
    put_be32(structure, 1); // the root, named ""
    put_be32(structure, 0);
    for (const auto& [name, value] : properties) {
        while (structure.size() % 4)
            structure.push_back(0);
        put_be32(structure, 3);
        put_be32(structure, uint32_t(value.size()));
        put_be32(structure, uint32_t(strings.size()));
        strings.insert(strings.end(), name.begin(), name.end());
        strings.push_back(0);
        structure.insert(structure.end(), value.begin(), value.end());
    }
    constexpr uint32_t header = 40, reservations_at = header, strings_at = header + 16;
    uint32_t structure_at = (strings_at + uint32_t(strings.size()) + 3) & ~3u;
    uint32_t total = structure_at + uint32_t(structure.size());
    std::vector<uint8_t> blob;
    for (uint32_t word : {0xD00DFEEDu, total, structure_at, strings_at, reservations_at, 17u, 16u,
                          0u, uint32_t(strings.size()), uint32_t(structure.size())})
        put_be32(blob, word);
    blob.resize(strings_at);
    blob.insert(blob.end(), strings.begin(), strings.end());
    blob.resize(structure_at);
    blob.insert(blob.end(), structure.begin(), structure.end());
    return blob;
}

// A string value that ends the tree is read within its length: the check
// reads no byte past the tree, and the bytes there do not change its answer.
// Each tree lies at an 8-byte boundary, followed by non-zero bytes up to the
// next one and then by a page that may not be touched. A value without its
// terminator counts as the string it holds, as "status" does.
TEST(RamStart, ReadsAStringThatEndsTheTreeWithinItsLength) {
    const std::vector<uint8_t> found = test_files::read(TREE_DIR "/device_type_unterminated.dtb");
    ASSERT_EQ(tree_ending_in({{"device_type", text("memory")}}), found)
        << "the found tree has the shape that tree_ending_in writes";
    const property one_cell[] = {{"#address-cells", cells({1})}, {"#size-cells", cells({1})}};
    auto bank = [&](std::vector<property> last) {
        std::vector<property> p(std::begin(one_cell), std::end(one_cell));
        p.push_back({"reg", cells({0x40000000, 0x01000000})});
        p.insert(p.end(), last.begin(), last.end());
        return tree_ending_in(p);
    };
    const auto memory = text(std::string("memory", 7));
    struct {
        const char* why;
        std::vector<uint8_t> tree;
        uint32_t guess, expected;
    } cases[] = {
        {"the found tree: a memory node with no ranges", found, 0x48000000, 0x48000000},
        {"\"memory\" without its terminator", bank({{"device_type", text("memory")}}), 0,
         0x40000000},
        {"\"memory\" without its terminator, holding the guess",
         bank({{"device_type", text("memory")}}), 0x40000010, 0x40000010},
        {"a longer type", bank({{"device_type", text("memoryx")}}), 0, 0},
        {"a shorter type", bank({{"device_type", text("memor")}}), 0, 0},
        {"an empty type", bank({{"device_type", {}}}), 0, 0},
        {"\"okay\" without its terminator",
         bank({{"device_type", memory}, {"status", text("okay")}}), 0, 0x40000000},
        {"\"ok\" without its terminator", bank({{"device_type", memory}, {"status", text("ok")}}),
         0, 0x40000000},
        {"a status that only begins with \"ok\"",
         bank({{"device_type", memory}, {"status", text("okey")}}), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> placed_bytes = c.tree;
        do
            placed_bytes.push_back('x');
        while (placed_bytes.size() % 8);
        guarded_bytes placed(placed_bytes);
        ASSERT_EQ(placed.address() % 8, 0u);
        EXPECT_EQ(ram_start_from_dt(c.guess, placed.data()), c.expected);
    }
}

TEST(RamStart, TheGuessStandsWithoutAUsableTree) {
    constexpr uint32_t guess = 0x12345678;
    EXPECT_EQ(ram_start_from_dt(guess, nullptr), guess);
    tree wrong_magic("one_bank");
    // Byte 3 is the last of the big-endian magic 0xD00DFEED, so the flip turns 0xED into 0xEC and
    // leaves the rest of the tree intact.
    reinterpret_cast<uint8_t*>(wrong_magic.words.data())[3] ^= 1;
    EXPECT_EQ(ram_start_from_dt(guess, wrong_magic.blob()), guess);
    for (const char* name :
         {"three_address_cells", "zero_size_cells", "no_memory", "top_of_memory"}) {
        tree t(name);
        EXPECT_EQ(ram_start_from_dt(guess, t.blob()), guess) << name;
    }
}

TEST(RootCells, FirstCellOrOne) {
    tree counts("first_cell_only");
    EXPECT_EQ(root_cells(counts.blob(), "#address-cells"), 1u) << "extra cells are not read";
    tree two("two_cells");
    EXPECT_EQ(root_cells(two.blob(), "#size-cells"), 2u);
    // This tree covers both fallbacks, a property too short for a cell and an absent one; each
    // counts as 1.
    tree short_counts("default_cells");
    EXPECT_EQ(root_cells(short_counts.blob(), "#size-cells"), 1u) << "shorter than a cell";
    EXPECT_EQ(root_cells(short_counts.blob(), "#address-cells"), 1u) << "missing";
}

} // namespace
