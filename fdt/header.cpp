// The header checks: the public one and the probes that every lookup and
// every edit runs first.
#include "fdt/fdt_internal.h"

namespace fdt_internal {

namespace {

// The header grew by one word at versions 2, 3 and 17: 28, 32, 36 and 40 bytes.
uint32_t header_size(uint32_t version) {
    if (version <= 1) return FDT_V1_SIZE;
    if (version <= 2) return FDT_V2_SIZE;
    if (version < 17) return FDT_V16_SIZE;
    return FDT_V17_SIZE;
}

// Whether [base, base + size) lies between the header and the end of the blob.
bool block_inside(uint32_t header, uint32_t total, uint32_t base, uint32_t size) {
    // Comparing size with total - base avoids a sum that could wrap: with total 100, base 60 and
    // size 0xFFFFFFE0, base + size would come to 28 and seem to fit.
    return base >= header && base <= total && size <= total - base;
}

int check_start(const void* fdt) {
    if (reinterpret_cast<uintptr_t>(fdt) & 7) return -FDT_ERR_ALIGNMENT;
    if (get(fdt, field::magic) != FDT_MAGIC) return -FDT_ERR_BADMAGIC;
    // A version above the supported ones still passes if the blob declares itself compatible with
    // a supported one.
    if (get(fdt, field::version) < FDT_FIRST_SUPPORTED_VERSION ||
        get(fdt, field::last_comp_version) > FDT_LAST_SUPPORTED_VERSION)
        return -FDT_ERR_BADVERSION;
    return 0;
}

} // namespace

int read_probe(const void* fdt) {
    int err = check_start(fdt);
    if (err) return err;
    // Offsets are returned as int with negative values for errors, so they must stay below 2^31.
    if (get(fdt, field::totalsize) >= INT32_MAX) return -FDT_ERR_TRUNCATED;
    return 0;
}

bool blocks_in_order(const void* fdt, uint32_t rsv_bytes, uint32_t struct_bytes) {
    // Held in 64 bits so that the sums below cannot wrap.
    uint64_t rsv = get(fdt, field::off_mem_rsvmap), dt_struct = get(fdt, field::off_dt_struct);
    uint64_t strings = get(fdt, field::off_dt_strings);
    return rsv >= FDT_V17_SIZE && dt_struct >= rsv + rsv_bytes &&
           strings >= dt_struct + struct_bytes &&
           get(fdt, field::totalsize) >= strings + get(fdt, field::size_dt_strings);
}

int edit_probe(void* fdt) {
    int err = read_probe(fdt);
    if (err) return err;
    if (get(fdt, field::version) < 17) return -FDT_ERR_BADVERSION;
    // Asks only for room for the terminating reservation entry; the map is not walked here.
    if (!blocks_in_order(fdt, rsv_entry_size, get(fdt, field::size_dt_struct)))
        return -FDT_ERR_BADLAYOUT;
    // Written last, so a blob that fails a check is left unchanged.
    if (get(fdt, field::version) > 17) set(fdt, field::version, 17);
    return 0;
}

} // namespace fdt_internal

using namespace fdt_internal;

int fdt_check_header(const void* fdt) {
    int err = check_start(fdt);
    if (err) return err;
    uint32_t version = get(fdt, field::version);
    if (version < get(fdt, field::last_comp_version)) return -FDT_ERR_BADVERSION;

    uint32_t header = header_size(version), total = get(fdt, field::totalsize);
    if (total < header || total > INT32_MAX) return -FDT_ERR_TRUNCATED;
    // Before version 17 the structure block's size is not in the header.
    uint32_t struct_size = version < 17 ? 0 : get(fdt, field::size_dt_struct);
    // The header holds no size for the reservation map, so only its start is checked.
    if (!block_inside(header, total, get(fdt, field::off_mem_rsvmap), 0) ||
        !block_inside(header, total, get(fdt, field::off_dt_struct), struct_size) ||
        !block_inside(header, total, get(fdt, field::off_dt_strings),
                      get(fdt, field::size_dt_strings)))
        return -FDT_ERR_TRUNCATED;
    return 0;
}
