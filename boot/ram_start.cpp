#include "boot/ram_start.h"

#include "fdt/libfdt.h"
#include "lib/string.h"

namespace {

constexpr uint32_t tree_magic = 0xD00DFEED;
constexpr uint32_t no_entry = 0xFFFFFFFF;
constexpr uint32_t ram_start_align = 0x200000;

// Cells are big-endian; property values may lie at any 4-byte offset.
uint32_t cell(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Whether a property's value holds the string `text`. The value's string ends
// at its first zero byte or at the value's end: a value without its
// terminator may be the last bytes of the tree, so nothing past its length is
// read.
template <size_t N> bool string_is(const char* value, int length, const char (&text)[N]) {
    size_t n = strnlen(value, size_t(length));
    return n == N - 1 && memcmp(value, text, n) == 0;
}

// A node without "status" is in use; one with it only when it says "okay" or
// "ok". A disabled memory node describes RAM that is not ours, such as the
// secure RAM of a board that also runs a secure world.
bool node_in_use(const void* tree, int node) {
    int length;
    auto* status = static_cast<const char*>(fdt_getprop(tree, node, "status", &length));
    return !status || string_is(status, length, "okay") || string_is(status, length, "ok");
}

} // namespace

extern "C" {

uint32_t root_cells(const void* tree, const char* name) {
    int root = fdt_path_offset(tree, "/");
    if (root < 0) return 1;
    int length;
    auto* value = static_cast<const uint8_t*>(fdt_getprop(tree, root, name, &length));
    if (!value || length <= 3) return 1;
    return cell(value);
}

uint32_t ram_start_from_dt(uint32_t guess, const void* tree) {
    if (!tree || cell(static_cast<const uint8_t*>(tree)) != tree_magic) return guess;
    uint32_t a = root_cells(tree, "#address-cells");
    uint32_t s = root_cells(tree, "#size-cells");
    // An entry needs at least its base (the last address cell) and a size.
    if (a == 0 || s == 0 || a > 2 || s > 2) return guess;
    uint32_t entry_cells = a + s;

    uint32_t lowest = no_entry;
    for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
         node = fdt_next_node(tree, node, nullptr)) {
        int length;
        auto* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", &length));
        if (!type || !string_is(type, length, "memory") || !node_in_use(tree, node)) continue;
        auto* list =
            static_cast<const uint8_t*>(fdt_getprop(tree, node, "quarn,usable-memory", &length));
        if (!list) list = static_cast<const uint8_t*>(fdt_getprop(tree, node, "reg", &length));
        if (!list) continue;
        uint32_t entries = uint32_t(length) / 4 / entry_cells;
        for (uint32_t e = 0; e < entries; ++e, list += 4 * entry_cells) {
            const uint8_t* size_cells = list + 4 * a;
            uint64_t size =
                s == 2 ? uint64_t(cell(size_cells)) << 32 | cell(size_cells + 4) : cell(size_cells);
            if (size == 0) continue;
            if (a == 2 && cell(list) != 0) continue; // above 4 GiB
            uint32_t base = cell(list + 4 * (a - 1));
            if (base <= guess && guess < uint64_t(base) + size) return guess;
            if (base < lowest) lowest = base;
        }
    }
    // No usable entry, or no 2 MiB boundary at or above the lowest base
    // within 32 bits: the guess stands.
    if (lowest == no_entry || lowest > 0xFFFFFFFF - (ram_start_align - 1)) return guess;
    return ((lowest - 1) | (ram_start_align - 1)) + 1;
}

} // extern "C"
