/*
 * Walks the blob once, reservation map first and then the structure block, and returns false at
 * the first entry, tag or name that breaks a limit or the nesting.
 */
#include "tests/host/fdt/well_formed.h"

#include "fdt/libfdt.h"

#include <cstring>

bool well_formed(const uint8_t* tree) {
    if (fdt_check_header(tree) != 0 || fdt_version(tree) < 16) return false;
    // Offsets are held in 64 bits so that sums of 32-bit header fields cannot wrap.
    uint64_t total = fdt_totalsize(tree);
    auto word = [&](uint64_t at) { return fdt32_ld(reinterpret_cast<const fdt32_t*>(tree + at)); };
    for (uint64_t at = fdt_off_mem_rsvmap(tree);; at += sizeof(fdt_reserve_entry)) {
        if (at + sizeof(fdt_reserve_entry) > total) return false;
        // A zero size ends the map, whatever the address.
        if ((word(at + 8) | word(at + 12)) == 0) break;
    }
    uint64_t strings = fdt_off_dt_strings(tree), strings_end = strings + fdt_size_dt_strings(tree);
    // Tags are aligned from the start of the structure block.
    uint64_t base = fdt_off_dt_struct(tree), at = base;
    // Version 16 headers carry no structure size, so the blob's end is the limit.
    uint64_t end = fdt_version(tree) >= 17 ? base + fdt_size_dt_struct(tree) : total;
    if (end > total || strings_end > total) return false;
    auto terminated = [&](uint64_t from, uint64_t limit) {
        return from < limit && std::memchr(tree + from, 0, limit - from);
    };
    int depth = 0;
    bool root_closed = false;
    for (;;) {
        if (at + FDT_TAGSIZE > end) return false;
        uint32_t tag = word(at);
        at += FDT_TAGSIZE;
        switch (tag) {
        case FDT_BEGIN_NODE:
            if (root_closed || !terminated(at, end)) return false;
            at += std::strlen(reinterpret_cast<const char*>(tree + at)) + 1;
            ++depth;
            break;
        case FDT_END_NODE:
            if (depth == 0) return false;
            // Once the root closes, another node or property fails.
            root_closed = --depth == 0;
            break;
        case FDT_PROP: {
            if (depth == 0 || at + 8 > end) return false;
            uint64_t len = word(at), name = strings + word(at + 4);
            at += 8;
            // at cannot exceed end here, so the subtraction cannot wrap.
            if (len > end - at || !terminated(name, strings_end)) return false;
            at += len;
            break;
        }
        case FDT_NOP:
            break;
        case FDT_END:
            return root_closed;
        default:
            return false;
        }
        // A 5-byte property at offset 0 ends at 17 and rounds to 20; overshooting end fails at the
        // next tag check.
        at = base + ((at - base + FDT_TAGSIZE - 1) & ~uint64_t(FDT_TAGSIZE - 1));
    }
}
