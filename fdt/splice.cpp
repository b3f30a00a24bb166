// Opening or closing a gap inside an editable blob: everything after the gap
// up to the end of the strings block moves, the free space after that block
// takes up the difference.
#include "fdt/fdt_internal.h"

namespace fdt_internal {

namespace {

int splice(void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len) {
    // edit_probe has made sure that the strings block ends inside the blob.
    uint32_t end = fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt);
    if (at > end || old_len > end - at) return -FDT_ERR_BADOFFSET;
    if (new_len > old_len && new_len - old_len > fdt_totalsize(fdt) - end) return -FDT_ERR_NOSPACE;
    char* p = bytes(fdt) + at;
    memmove(p + new_len, p + old_len, end - at - old_len);
    return 0;
}

} // namespace

int splice_rsv(void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len) {
    int err = splice(fdt, at, old_len, new_len);
    if (err) return err;
    fdt_set_off_dt_struct(fdt, fdt_off_dt_struct(fdt) + new_len - old_len);
    fdt_set_off_dt_strings(fdt, fdt_off_dt_strings(fdt) + new_len - old_len);
    return 0;
}

int splice_struct(void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len) {
    int err = splice(fdt, at, old_len, new_len);
    if (err) return err;
    fdt_set_size_dt_struct(fdt, fdt_size_dt_struct(fdt) + new_len - old_len);
    fdt_set_off_dt_strings(fdt, fdt_off_dt_strings(fdt) + new_len - old_len);
    return 0;
}

int splice_strings(void* fdt, uint32_t new_len) {
    int err = splice(fdt, fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt), 0, new_len);
    if (err) return err;
    fdt_set_size_dt_strings(fdt, fdt_size_dt_strings(fdt) + new_len);
    return 0;
}

} // namespace fdt_internal
