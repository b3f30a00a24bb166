// Where the fdt/ routines part from libfdt on purpose: each case is a
// fault of libfdt's (a read or write outside the tree, an endless recursion,
// a field filled from overwritten bytes) that the comparison with it leaves
// out.
#include "fdt/libfdt.h"
#include "tests/host/fdt/blob.h"
#include "tests/host/fdt/fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::vector<uint8_t> tree(const char* name) {
    return load_tree(FDT_TEST_TREES, name);
}

// A copy of a tree opened into room bytes more than it holds.
blob opened(const std::vector<uint8_t>& t, size_t room = 4096) {
    blob b(t.size() + room);
    EXPECT_EQ(fdt_open_into(t.data(), b.data(), int(b.size())), 0);
    return b;
}

std::vector<uint8_t> bytes_of(const blob& b) {
    return {b.data(), b.data() + b.size()};
}

// libfdt reads a property whose length runs past the end of the structure
// block with that length wrapped around 32 bits (a value of length -4);
// here it is a corrupt structure.
TEST(FdtDeliberate, APropertyLengthPastTheEndIsABadStructure) {
    for (uint32_t len : {0xfffffffcu, 0xffffffffu, 0x7fffffffu}) {
        std::vector<uint8_t> t = tree("basic");
        set_header_field(t, fdt_off_dt_struct(t.data()) + 8 + 4, len); // the root's first property
        blob b(t, t.size());
        int got = 0;
        EXPECT_EQ(fdt_getprop(b.data(), 0, "#address-cells", &got), nullptr);
        EXPECT_EQ(got, -FDT_ERR_BADSTRUCTURE);
        EXPECT_EQ(fdt_next_node(b.data(), 0, nullptr), -FDT_ERR_BADSTRUCTURE);
        EXPECT_EQ(fdt_path_offset(b.data(), "/chosen"), -FDT_ERR_BADSTRUCTURE);
    }
}

// libfdt's lookups also walk a tree still being written by its sequential
// writer, whose magic differs; there is no such writer here, and that magic
// is not a tree's.
TEST(FdtDeliberate, TheMagicOfAnUnfinishedTreeIsABadMagic) {
    std::vector<uint8_t> t = tree("basic");
    set_header_field(t, 0, 0x2ff20112);
    blob b(t, t.size());
    EXPECT_EQ(fdt_check_header(b.data()), -FDT_ERR_BADMAGIC);
    EXPECT_EQ(fdt_path_offset(b.data(), "/chosen"), -FDT_ERR_BADMAGIC);
    EXPECT_EQ(fdt_subnode_offset(b.data(), 0, "chosen"), -FDT_ERR_BADMAGIC);
}

// libfdt deletes the entry before the map for a negative index.
TEST(FdtDeliberate, ANegativeReservationIndexIsNotFound) {
    blob b = opened(tree("basic"));
    std::vector<uint8_t> before = bytes_of(b);
    EXPECT_EQ(fdt_del_mem_rsv(b.data(), -1), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(fdt_del_mem_rsv(b.data(), INT32_MIN), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(bytes_of(b), before);
}

// libfdt resolves an alias that names another alias by calling itself, and
// recurses until the stack runs out on an alias that names itself. An alias
// must name an absolute path here.
TEST(FdtDeliberate, AnAliasMustNameAnAbsolutePath) {
    blob b = opened(tree("basic"));
    int aliases = fdt_path_offset(b.data(), "/aliases");
    ASSERT_GE(aliases, 0);
    ASSERT_EQ(fdt_setprop(b.data(), aliases, "self", "self", 5), 0);
    ASSERT_EQ(fdt_setprop(b.data(), aliases, "loop-a", "loop-b", 7), 0);
    ASSERT_EQ(fdt_setprop(b.data(), aliases, "loop-b", "loop-a/x", 9), 0);
    ASSERT_EQ(fdt_setprop(b.data(), aliases, "empty", "", 1), 0);
    for (const char* path : {"relative", "self", "loop-a", "loop-b/y", "empty"})
        EXPECT_EQ(fdt_path_offset(b.data(), path), -FDT_ERR_BADPATH) << path;
    EXPECT_EQ(fdt_path_offset(b.data(), "serial0"), fdt_path_offset(b.data(), "/soc/uart@1000"));
}

// libfdt reads an alias as a string that may run on past the property's
// length, into the padding after it or the tags that follow, so that bytes
// outside the value become part of the path. Here the path ends at the
// value's length.
TEST(FdtDeliberate, AnAliasEndsAtItsLength) {
    blob b = opened(tree("basic"));
    ASSERT_GE(fdt_add_subnode(b.data(), 0, "ab"), 0);
    int aliases = fdt_path_offset(b.data(), "/aliases");
    ASSERT_EQ(fdt_setprop(b.data(), aliases, "short", "/", 1), 0);
    // "ab" and a zero in the padding after the one-byte value: libfdt finds "/ab".
    auto* value =
        static_cast<uint8_t*>(const_cast<void*>(fdt_getprop(b.data(), aliases, "short", nullptr)));
    std::memcpy(value + 1, "ab", 3);
    EXPECT_EQ(fdt_path_offset(b.data(), "short"), 0);
    EXPECT_EQ(fdt_path_offset(b.data(), "short/soc"), fdt_path_offset(b.data(), "/soc"));

    // A damaged length of 1 for "/soc/uart@1000": libfdt reads the whole
    // string and then fails on the tags it finds inside it.
    std::vector<uint8_t> t = tree("basic");
    blob original(t, t.size());
    int original_aliases = fdt_path_offset(original.data(), "/aliases");
    auto* serial = static_cast<const uint8_t*>(
        fdt_getprop(original.data(), original_aliases, "serial0", nullptr));
    ASSERT_NE(serial, nullptr);
    set_header_field(t, size_t(serial - original.data()) - 8, 1); // its length field
    blob damaged(t, t.size());
    EXPECT_EQ(fdt_path_offset(damaged.data(), "serial0"), 0);
}

// libfdt moves a value that lies in the tree itself, after the property it
// is written to, before it copies it, and writes what then lies there. Here
// the value written is what val held before the call, wherever in the tree
// it lies: before the property, inside its old value, straddling its end, or
// in the bytes that the edit moves up or down.
TEST(FdtDeliberate, AValueTakenFromTheTreeItselfIsWrittenAsItWas) {
    struct source {
        const char *node, *name;
        ptrdiff_t skip; // from the start of the property's value
        size_t len;
    };
    const struct {
        const char *node, *name;
        source from;
    } cases[] = {
        {"/", "model", {"/chosen", "bootargs", 0, 16}},               // grows, from after it
        {"/", "compatible", {"/chosen", "bootargs", 0, 16}},          // shrinks, from after it
        {"/", "compatible", {"/", "compatible", 12, 12}},             // its own tail, dropped
        {"/", "twelve-bytes", {"/", "twelve-bytes", 0, 20}},          // grows over its own end
        {"/", "eight-bytes", {"/", "three-bytes", 0, 3}},             // from before it
        {"/chosen", "bootargs", {"/", "model", 0, 12}},               // shrinks, from before it
        {"/", "added", {"/", "model", 0, 12}},                        // new, from after it
        {"/soc", "added", {"/", "compatible", 0, 24}},                // new, from before it
        {"/", "added", {"/", "#address-cells", -16, 28}},             // new, across the insertion
        {"/chosen", "stdout-path", {"/chosen", "stdout-path", 0, 0}}, // empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " " + c.name);
        blob b = opened(tree("basic"), 256);
        int from = fdt_path_offset(b.data(), c.from.node);
        auto* value =
            static_cast<const uint8_t*>(fdt_getprop(b.data(), from, c.from.name, nullptr));
        ASSERT_NE(value, nullptr);
        std::vector<uint8_t> expected(value + c.from.skip, value + c.from.skip + c.from.len);
        std::vector<uint8_t> bootargs(16);
        std::memcpy(
            bootargs.data(),
            fdt_getprop(b.data(), fdt_path_offset(b.data(), "/chosen"), "bootargs", nullptr), 16);

        int node = fdt_path_offset(b.data(), c.node);
        ASSERT_EQ(fdt_setprop(b.data(), node, c.name, value + c.from.skip, int(c.from.len)), 0);

        node = fdt_path_offset(b.data(), c.node);
        int len = -1;
        auto* written = static_cast<const uint8_t*>(fdt_getprop(b.data(), node, c.name, &len));
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(written, written + len), expected);
        if (std::string(c.name) != "bootargs") {
            const void* kept =
                fdt_getprop(b.data(), fdt_path_offset(b.data(), "/chosen"), "bootargs", &len);
            ASSERT_EQ(len, 16);
            EXPECT_EQ(std::memcmp(kept, bootargs.data(), 16), 0);
        }
        EXPECT_EQ(fdt_check_header(b.data()), 0);
    }
}

// When libfdt reorders a tree into a buffer that overlaps it, it takes the
// boot CPU field from bytes it has just overwritten.
TEST(FdtDeliberate, ReorderingInPlaceKeepsTheBootCpu) {
    fixture strings_first;
    for (fixture& f : tree_fixtures(FDT_TEST_TREES))
        if (f.name == "layout-strings-first") strings_first = f;
    ASSERT_FALSE(strings_first.bytes.empty());
    set_header_field(strings_first.bytes, 28, 0x12345678);
    blob original(tree("basic"), 0);
    const int leaf = fdt_path_offset(original.data(), "/soc/bus/leaf");
    const size_t room = strings_first.bytes.size() + 4096;
    for (size_t to : {0, 8}) {
        for (size_t from : {0, 8}) {
            blob b(room + 16, 0x5a);
            std::memcpy(b.data() + from, strings_first.bytes.data(), strings_first.bytes.size());
            ASSERT_EQ(fdt_open_into(b.data() + from, b.data() + to, int(room)), 0);
            EXPECT_EQ(fdt_boot_cpuid_phys(b.data() + to), 0x12345678u);
            EXPECT_EQ(fdt_path_offset(b.data() + to, "/soc/bus/leaf"), leaf);
        }
    }
}

// libfdt runs a negative length into its size arithmetic and writes
// outside the tree.
TEST(FdtDeliberate, ANegativePropertyLengthIsRefused) {
    blob b = opened(tree("basic"));
    std::vector<uint8_t> before = bytes_of(b);
    EXPECT_EQ(fdt_setprop(b.data(), 0, "model", "x", -4), -FDT_ERR_BADVALUE);
    EXPECT_EQ(fdt_setprop(b.data(), 0, "new", "x", -1), -FDT_ERR_BADVALUE);
    EXPECT_EQ(bytes_of(b), before);
}

// libfdt writes part of a tree before it finds the buffer too small or
// misaligned; here a failed creation writes nothing.
TEST(FdtDeliberate, AFailedEmptyTreeLeavesTheBufferAlone) {
    for (int size : {0, 56, 79}) {
        blob b(256, 0x5a);
        EXPECT_EQ(fdt_create_empty_tree(b.data(), size), -FDT_ERR_NOSPACE);
        EXPECT_EQ(bytes_of(b), bytes_of(blob(256, 0x5a)));
    }
    blob b(257, 0x5a, 1);
    EXPECT_EQ(fdt_create_empty_tree(b.data(), 256), -FDT_ERR_ALIGNMENT);
    EXPECT_EQ(bytes_of(b), bytes_of(blob(257, 0x5a, 1)));
}

// libfdt sizes the reservation map from a count that may be an error, and
// trusts the block offsets of a tree it reorders; here such trees are
// refused before anything is copied.
TEST(FdtDeliberate, TreesWhoseBlocksLeaveTheBlobAreNotOpenedOrPacked) {
    std::vector<uint8_t> t = tree("basic");
    uint32_t total = fdt_totalsize(t.data());
    struct {
        size_t field;
        uint32_t value;
        int open, pack;
    } cases[] = {
        // The reservation map starts in the last 16 bytes and never ends.
        {offsetof(fdt_header, off_mem_rsvmap), total - 16, -FDT_ERR_TRUNCATED, -FDT_ERR_BADLAYOUT},
        // A misordered strings block that runs past the end.
        {offsetof(fdt_header, off_dt_strings), 48, -FDT_ERR_TRUNCATED, -FDT_ERR_BADLAYOUT},
        // Block sums that wrap around 32 bits.
        {offsetof(fdt_header, size_dt_strings), 0xfffffff0, -FDT_ERR_TRUNCATED, -FDT_ERR_BADLAYOUT},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> damaged = t;
        set_header_field(damaged, c.field, c.value);
        if (c.field == offsetof(fdt_header, off_dt_strings))
            set_header_field(damaged, offsetof(fdt_header, size_dt_strings), total);
        blob src(damaged, damaged.size()), dst(damaged.size() + 4096, 0x5a);
        EXPECT_EQ(fdt_open_into(src.data(), dst.data(), int(dst.size())), c.open) << c.field;
        EXPECT_EQ(bytes_of(dst), bytes_of(blob(damaged.size() + 4096, 0x5a)));
        EXPECT_EQ(fdt_pack(src.data()), c.pack) << c.field;
        EXPECT_EQ(bytes_of(src), damaged);
    }
}

// A reservation map whose terminator lies inside the structure block: libfdt
// packs it by moving the map over the start of the structure block.
TEST(FdtDeliberate, AReservationMapRunningIntoTheStructureBlockIsNotPacked) {
    blob b(256);
    ASSERT_EQ(fdt_create_empty_tree(b.data(), 256), 0);
    fdt32_st(b.data() + fdt_off_mem_rsvmap(b.data()) + 12, 1); // the terminator's size
    EXPECT_EQ(fdt_num_mem_rsv(b.data()), 2);
    std::vector<uint8_t> before = bytes_of(b);
    EXPECT_EQ(fdt_pack(b.data()), -FDT_ERR_BADLAYOUT);
    EXPECT_EQ(bytes_of(b), before);
}

} // namespace
