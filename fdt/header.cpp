// The header checks: the public one and the probes that every lookup and
// every edit runs first.
#include "fdt/fdt_internal.h"

namespace fdt_internal {

namespace {

uint32_t header_size(uint32_t version) {
    if (version <= 1) return FDT_V1_SIZE;
    if (version <= 2) return FDT_V2_SIZE;
    if (version < 17) return FDT_V16_SIZE;
    return FDT_V17_SIZE;
}

// Whether [base, base + size) lies between the header and the end of the blob.
bool block_inside(uint32_t header, uint32_t total, uint32_t base, uint32_t size) {
    return base >= header && base <= total && size <= total - base;
}

int check_start(const void* fdt) {
    if (reinterpret_cast<uintptr_t>(fdt) & 7) return -FDT_ERR_ALIGNMENT;
    if (fdt_magic(fdt) != FDT_MAGIC) return -FDT_ERR_BADMAGIC;
    if (fdt_version(fdt) < FDT_FIRST_SUPPORTED_VERSION ||
        fdt_last_comp_version(fdt) > FDT_LAST_SUPPORTED_VERSION)
        return -FDT_ERR_BADVERSION;
    return 0;
}

} // namespace

int read_probe(const void* fdt) {
    int err = check_start(fdt);
    if (err) return err;
    if (fdt_totalsize(fdt) >= INT32_MAX) return -FDT_ERR_TRUNCATED;
    return 0;
}

bool blocks_in_order(const void* fdt, uint32_t rsv_bytes, uint32_t struct_bytes) {
    uint64_t rsv = fdt_off_mem_rsvmap(fdt), dt_struct = fdt_off_dt_struct(fdt);
    uint64_t strings = fdt_off_dt_strings(fdt);
    return rsv >= FDT_V17_SIZE && dt_struct >= rsv + rsv_bytes &&
           strings >= dt_struct + struct_bytes &&
           fdt_totalsize(fdt) >= strings + fdt_size_dt_strings(fdt);
}

int edit_probe(void* fdt) {
    int err = read_probe(fdt);
    if (err) return err;
    if (fdt_version(fdt) < 17) return -FDT_ERR_BADVERSION;
    if (!blocks_in_order(fdt, rsv_entry_size, fdt_size_dt_struct(fdt))) return -FDT_ERR_BADLAYOUT;
    if (fdt_version(fdt) > 17) fdt_set_version(fdt, 17);
    return 0;
}

} // namespace fdt_internal

using namespace fdt_internal;

int fdt_check_header(const void* fdt) {
    int err = check_start(fdt);
    if (err) return err;
    uint32_t version = fdt_version(fdt);
    if (version < fdt_last_comp_version(fdt)) return -FDT_ERR_BADVERSION;

    uint32_t header = header_size(version), total = fdt_totalsize(fdt);
    if (total < header || total > INT32_MAX) return -FDT_ERR_TRUNCATED;
    // Before version 17 the structure block's size is not in the header.
    uint32_t struct_size = version < 17 ? 0 : fdt_size_dt_struct(fdt);
    if (!block_inside(header, total, fdt_off_mem_rsvmap(fdt), 0) ||
        !block_inside(header, total, fdt_off_dt_struct(fdt), struct_size) ||
        !block_inside(header, total, fdt_off_dt_strings(fdt), fdt_size_dt_strings(fdt)))
        return -FDT_ERR_TRUNCATED;
    return 0;
}
