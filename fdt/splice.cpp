// Opening or closing a gap inside an editable blob: everything after the gap
// up to the end of the strings block moves, the free space after that block
// takes up the difference.
#include "fdt/fdt_internal.h"

namespace fdt_internal {

uint32_t tree_end(const void* fdt) {
    // edit_probe has made sure that the strings block ends inside the blob.
    return get(fdt, field::off_dt_strings) + get(fdt, field::size_dt_strings);
}

int splice_check(const void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len) {
    uint32_t end = tree_end(fdt);
    if (at > end || old_len > end - at) return -FDT_ERR_BADOFFSET;
    if (new_len > old_len && new_len - old_len > get(fdt, field::totalsize) - end)
        return -FDT_ERR_NOSPACE;
    return 0;
}

namespace {

int splice(void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len) {
    int err = splice_check(fdt, at, old_len, new_len);
    if (err) return err;
    char* p = bytes(fdt) + at;
    memmove(p + new_len, p + old_len, tree_end(fdt) - at - old_len);
    return 0;
}

} // namespace

int splice_rsv(void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len) {
    int err = splice(fdt, at, old_len, new_len);
    if (err) return err;
    set(fdt, field::off_dt_struct, get(fdt, field::off_dt_struct) + new_len - old_len);
    set(fdt, field::off_dt_strings, get(fdt, field::off_dt_strings) + new_len - old_len);
    return 0;
}

int splice_struct(void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len) {
    int err = splice(fdt, at, old_len, new_len);
    if (err) return err;
    set(fdt, field::size_dt_struct, get(fdt, field::size_dt_struct) + new_len - old_len);
    set(fdt, field::off_dt_strings, get(fdt, field::off_dt_strings) + new_len - old_len);
    return 0;
}

int splice_strings(void* fdt, uint32_t new_len) {
    int err =
        splice(fdt, get(fdt, field::off_dt_strings) + get(fdt, field::size_dt_strings), 0, new_len);
    if (err) return err;
    set(fdt, field::size_dt_strings, get(fdt, field::size_dt_strings) + new_len);
    return 0;
}

} // namespace fdt_internal
