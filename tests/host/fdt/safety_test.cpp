// No tree, however damaged, makes the fdt/ routines read or write outside
// their buffers: every buffer here is a heap block of exactly its size, and
// the test runs with the address sanitizer.
#include "tests/host/fdt/blob.h"
#include "tests/host/fdt/fixtures.h"
#include "tests/host/fdt/scenarios.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> bytes_of(const blob& b) {
    return {b.data(), b.data() + b.size()};
}

// Every edit once on a tree lying in a buffer of exactly its size, and on a
// copy opened from it: the results do not matter, only that the routines
// keep to the buffers.
void edit_everything(const blob& tree) {
    uint32_t total = fdt_totalsize(tree.data());
    if (total > tree.size()) return; // the header claims more than there is
    blob raw(bytes_of(tree), total);
    fdt_setprop_inplace(raw.data(), 0, "model", "x", 1);
    fdt_setprop(raw.data(), 0, "model", "longer than before", 19);
    fdt_setprop(raw.data(), 0, "new", "", 0);
    fdt_add_subnode(raw.data(), 0, "new");
    fdt_del_mem_rsv(raw.data(), 0);
    fdt_pack(raw.data());

    blob copy(size_t(total) + 256);
    if (fdt_open_into(tree.data(), copy.data(), int(copy.size())) != 0) return;
    int chosen = fdt_subnode_offset(copy.data(), 0, "chosen");
    if (chosen < 0) chosen = fdt_add_subnode(copy.data(), 0, "chosen");
    fdt_setprop(copy.data(), chosen, "bootargs", "console=ttyAMA0", 16);
    for (int n = fdt_num_mem_rsv(copy.data()) - 1; n >= 0; --n)
        fdt_del_mem_rsv(copy.data(), n);
    fdt_pack(copy.data());
    read_scenario(our_fdt, copy.data());
}

TEST(FdtSafety, DamagedTreesAreReadAndEditedInsideTheirBuffers) {
    for (const fixture& f : damaged_fixtures(FDT_TEST_TREES)) {
        SCOPED_TRACE(f.name);
        blob b(f.bytes, std::max<size_t>(f.bytes.size(), FDT_V17_SIZE), f.misalign);
        if (fdt_totalsize(b.data()) > b.size()) continue;
        read_scenario(our_fdt, b.data());
        edit_everything(b);
    }
}

TEST(FdtSafety, TreesCutAtEveryLengthAreReadAndEditedInsideTheirBuffers) {
    for (const char* name : {"basic", "basic-v16", "basic-v2"}) {
        std::vector<uint8_t> whole = load_tree(FDT_TEST_TREES, name);
        for (size_t len = 8; len <= whole.size(); ++len) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(len));
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + len);
            set_header_field(cut, 4, uint32_t(len));
            blob b(cut, std::max<size_t>(len, FDT_V17_SIZE));
            read_scenario(our_fdt, b.data());
            edit_everything(b);
        }
    }
}

TEST(FdtSafety, EditsStayInsideTheBufferTheyAreGiven) {
    // Guard bytes after the buffer the routines are told of.
    std::vector<uint8_t> t = load_tree(FDT_TEST_TREES, "basic");
    const size_t room = t.size() + 200, guard = 64;
    blob b(room + guard, 0xee);
    ASSERT_EQ(fdt_open_into(t.data(), b.data(), int(room)), 0);
    int chosen = fdt_subnode_offset(b.data(), 0, "chosen");
    std::string value(40, 'v');
    int i = 0;
    while (fdt_setprop(b.data(), chosen, ("p" + std::to_string(i)).c_str(), value.data(), 40) == 0)
        ++i;
    while (fdt_add_subnode(b.data(), 0, ("n" + std::to_string(i)).c_str()) >= 0)
        ++i;
    chosen = fdt_subnode_offset(b.data(), 0, "chosen"); // the new nodes came before it
    EXPECT_EQ(fdt_setprop(b.data(), chosen, "p0", value.data(), 400), -FDT_ERR_NOSPACE);
    for (size_t at = room; at < room + guard; ++at)
        ASSERT_EQ(b.data()[at], 0xee) << at;
    EXPECT_EQ(fdt_check_header(b.data()), 0);
}

} // namespace
