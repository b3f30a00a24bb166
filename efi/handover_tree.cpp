#include "efi/handover_tree.h"

#include "efi/console.h"
#include "efi/shared_state.h"
#include "fdt/libfdt.h"
#include "lib/string.h"

namespace {

// Eight bytes serve the longest placeholder; set_placeholder must not be asked for more.
const uint8_t placeholder[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool set_u64(void* tree, int node, const char* name, uint64_t value) {
    uint8_t bytes[8];
    // Device tree values are big-endian, whatever the byte order of the processor.
    fdt64_st(bytes, value);
    return fdt_setprop(tree, node, name, bytes, sizeof bytes) == 0;
}

bool set_placeholder(void* tree, int node, const char* name, int length) {
    return fdt_setprop(tree, node, name, placeholder, length) == 0;
}

// Copies the given tree into the buffer as an editable tree, or makes an empty one there. A tree
// loaded into page 0 has a null address but comes with its size.
bool open_tree(void* buffer, const void* tree, uint32_t tree_size) {
    if (!tree && tree_size == 0) {
        if (fdt_create_empty_tree(buffer, HANDOVER_TREE_ROOM) != 0) return false;
        uint8_t two[4];
        fdt32_st(two, 2);
        int root = fdt_path_offset(buffer, "/");
        fdt_setprop(buffer, root, "#address-cells", two, sizeof two);
        fdt_setprop(buffer, root, "#size-cells", two, sizeof two);
        return true;
    }
    // The header is read whole before anything says how long the tree is: fewer known bytes
    // than a header cannot hold a tree.
    if ((tree_size != 0 && tree_size < sizeof(fdt_header)) || fdt_check_header(tree) != 0) {
        stub_log(STUB_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    if (tree_size != 0 && tree_size < fdt_totalsize(tree)) {
        stub_log(STUB_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    }
    return fdt_open_into(tree, buffer, HANDOVER_TREE_ROOM) == 0;
}

bool write_chosen(void* tree, uint64_t initrd_start, uint64_t initrd_size,
                  const char* command_line) {
    int chosen = fdt_subnode_offset(tree, 0, "chosen");
    if (chosen < 0) chosen = fdt_add_subnode(tree, 0, "chosen");
    if (chosen < 0) return false;
    // A null or empty command line leaves any "bootargs" of the given tree in place. The length
    // counts the closing NUL.
    if (command_line && *command_line &&
        fdt_setprop(tree, chosen, "bootargs", command_line,
                    static_cast<int>(strlen(command_line) + 1)) != 0)
        return false;
    // The end is exclusive: a disk at 0x8000000 of 0x1000 bytes ends at 0x8001000.
    if (initrd_size != 0 &&
        !(set_u64(tree, chosen, "quarn,initrd-start", initrd_start) &&
          set_u64(tree, chosen, "quarn,initrd-end", initrd_start + initrd_size)))
        return false;
    chosen = fdt_subnode_offset(tree, 0, "chosen");
    return set_u64(tree, chosen, "quarn,uefi-system-table",
                   reinterpret_cast<uintptr_t>(system_table)) &&
           set_placeholder(tree, chosen, "quarn,uefi-mmap-start", 8) &&
           set_placeholder(tree, chosen, "quarn,uefi-mmap-size", 4) &&
           set_placeholder(tree, chosen, "quarn,uefi-mmap-desc-size", 4) &&
           set_placeholder(tree, chosen, "quarn,uefi-mmap-desc-ver", 4);
}

} // namespace

EFI_STATUS write_handover_tree(void* buffer, uint64_t initrd_start, uint64_t initrd_size,
                               const char* command_line, const void* tree, uint32_t tree_size) {
    if (!open_tree(buffer, tree, tree_size)) return EFI_LOAD_ERROR;
    // The kernel learns of reserved memory from the firmware's map, not from the tree.
    for (int i = fdt_num_mem_rsv(buffer) - 1; i >= 0; --i)
        fdt_del_mem_rsv(buffer, i);
    if (!write_chosen(buffer, initrd_start, initrd_size, command_line)) return EFI_LOAD_ERROR;
    // Shrinks the tree's total size from the whole buffer to what is used.
    fdt_pack(buffer);
    return EFI_SUCCESS;
}
