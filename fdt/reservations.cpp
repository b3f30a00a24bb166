// The memory reservation map: entries of address and size, ended by an
// entry of size 0.
#include "fdt/fdt_internal.h"

using namespace fdt_internal;

int fdt_num_mem_rsv(const void* fdt) {
    uint32_t total = get(fdt, field::totalsize), at = get(fdt, field::off_mem_rsvmap);
    // Testing at against total first keeps total - at from wrapping; a map with no entry of size 0
    // before the blob's end falls out as truncated.
    for (int n = 0; at <= total && total - at >= rsv_entry_size; ++n, at += rsv_entry_size) {
        const char* size = bytes(fdt) + at + offsetof(fdt_reserve_entry, size);
        if ((load32(size) | load32(size + 4)) == 0) return n;
    }
    return -FDT_ERR_TRUNCATED;
}

int fdt_del_mem_rsv(void* fdt, int n) {
    int err = edit_probe(fdt);
    if (err) return err;
    // An error from the count is negative, so n >= it holds as well and the edit is refused.
    if (n < 0 || n >= fdt_num_mem_rsv(fdt)) return -FDT_ERR_NOTFOUND;
    return splice_rsv(fdt, get(fdt, field::off_mem_rsvmap) + uint32_t(n) * rsv_entry_size,
                      rsv_entry_size, 0);
}
