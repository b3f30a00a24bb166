// Fuzzes the construction of the hand-over tree: any bytes as the given tree, once with their
// exact size and once, when the header lies inside them and claims no more, with the size
// unknown. The given tree and the 2 MiB buffer are exact heap blocks, so that the sanitizer
// sees any access past them. A tree that is built must pass the header check, be packed, hold
// no reservation, walk to its end wherever the given tree did, with every node kept and
// "/chosen" added when missing, and carry the "/chosen" properties with their values.
#include "efi/handover_tree.h"
#include "efi/shared_state.h"
#include "fdt/libfdt.h"
#include "tests/host/efi/host_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const std::unique_ptr<uint8_t[]> buffer(new uint8_t[HANDOVER_TREE_ROOM]);

void fail(const char* what) {
    std::fprintf(stderr, "hand-over tree: %s\n", what);
    std::abort();
}

// Walks every node under the root; the number of nodes, or -1 when the walk does not end
// cleanly.
int count_nodes(const void* tree) {
    int depth = 0;
    for (int offset = 0, nodes = 1; nodes < 100000; ++nodes) {
        offset = fdt_next_node(tree, offset, &depth);
        if (offset < 0) return offset == -FDT_ERR_NOTFOUND ? nodes : -1;
        if (depth < 0) return nodes; // past the root's end
    }
    return -1;
}

std::string chosen_value(const void* tree, const char* name) {
    int len = 0;
    const void* value = fdt_getprop(tree, fdt_subnode_offset(tree, 0, "chosen"), name, &len);
    if (!value) fail("a property of /chosen is missing");
    return std::string(static_cast<const char*>(value), len);
}

std::string be64(uint64_t value) {
    char bytes[8];
    fdt64_st(bytes, value);
    return std::string(bytes, 8);
}

void check_built(const void* given, const char* command_line, uint64_t initrd_start,
                 uint64_t initrd_size) {
    const void* tree = buffer.get();
    if (fdt_check_header(tree) != 0) fail("the built tree's header does not pass");
    if (fdt_totalsize(tree) > HANDOVER_TREE_ROOM) fail("larger than its buffer");
    if (fdt_totalsize(tree) != fdt_off_dt_strings(tree) + fdt_size_dt_strings(tree))
        fail("not packed");
    if (fdt_num_mem_rsv(tree) != 0) fail("a reservation is left");

    int given_nodes = given ? count_nodes(given) : 1;
    bool had_chosen = given && fdt_subnode_offset(given, 0, "chosen") >= 0;
    int nodes = count_nodes(tree);
    if (given_nodes >= 0 && nodes != given_nodes + (had_chosen ? 0 : 1))
        fail("nodes were lost or added");

    if (command_line && *command_line &&
        chosen_value(tree, "bootargs") != std::string(command_line, strlen(command_line) + 1))
        fail("bootargs");
    if (initrd_size && (chosen_value(tree, "quarn,initrd-start") != be64(initrd_start) ||
                        chosen_value(tree, "quarn,initrd-end") != be64(initrd_start + initrd_size)))
        fail("the initial RAM disk's bounds");
    if (chosen_value(tree, "quarn,uefi-system-table") !=
        be64(reinterpret_cast<uintptr_t>(system_table)))
        fail("the system table");
    const std::string ones(8, '\xff');
    if (chosen_value(tree, "quarn,uefi-mmap-start") != ones ||
        chosen_value(tree, "quarn,uefi-mmap-size") != ones.substr(4) ||
        chosen_value(tree, "quarn,uefi-mmap-desc-size") != ones.substr(4) ||
        chosen_value(tree, "quarn,uefi-mmap-desc-ver") != ones.substr(4))
        fail("a placeholder");
}

void build(const void* given, uint32_t size, const char* command_line, uint64_t initrd_start,
           uint64_t initrd_size) {
    std::memset(buffer.get(), 0xA5, HANDOVER_TREE_ROOM);
    if (write_handover_tree(buffer.get(), initrd_start, initrd_size, command_line, given, size) ==
        EFI_SUCCESS)
        check_built(given, command_line, initrd_start, initrd_size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    system_table = host_firmware::table();
    static bool without_tree_checked = false;
    if (!without_tree_checked) {
        build(nullptr, 0, "console=ttyAMA0", 0x80000000, 0x80000000);
        without_tree_checked = true;
    }
    if (size == 0) return 0; // a size of 0 says that the size is unknown
    std::unique_ptr<uint8_t[]> given(new uint8_t[size]);
    std::memcpy(given.get(), data, size);
    build(given.get(), static_cast<uint32_t>(size), "console=ttyAMA0 root=/dev/vda", 0x88000000,
          0x1000);
    if (size >= sizeof(fdt_header) && fdt_totalsize(given.get()) <= size)
        build(given.get(), 0, nullptr, 0, 0);
    return 0;
}
