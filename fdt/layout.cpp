// Whole-blob operations: opening a tree into an editable buffer, packing it,
// and creating an empty one.
#include "fdt/fdt_internal.h"

using namespace fdt_internal;

namespace {

// Writes the three blocks of old one after the other behind a version-17
// header at dst (which may be old itself), and their offsets and sizes into
// dst's header.
void pack_blocks(const void* old, void* dst, uint32_t rsv_bytes, uint32_t struct_bytes) {
    uint32_t strings_bytes = get(old, field::size_dt_strings);
    uint32_t rsv_at = FDT_V17_SIZE, struct_at = rsv_at + rsv_bytes,
             strings_at = struct_at + struct_bytes;
    memmove(bytes(dst) + rsv_at, bytes(old) + get(old, field::off_mem_rsvmap), rsv_bytes);
    set(dst, field::off_mem_rsvmap, rsv_at);
    memmove(bytes(dst) + struct_at, bytes(old) + get(old, field::off_dt_struct), struct_bytes);
    set(dst, field::off_dt_struct, struct_at);
    set(dst, field::size_dt_struct, struct_bytes);
    memmove(bytes(dst) + strings_at, bytes(old) + get(old, field::off_dt_strings), strings_bytes);
    set(dst, field::off_dt_strings, strings_at);
    set(dst, field::size_dt_strings, strings_bytes);
}

// Bytes of the reservation map with its terminating entry, or an error when
// the map does not end inside the blob.
int rsv_bytes_of(const void* fdt) {
    int n = fdt_num_mem_rsv(fdt);
    return n < 0 ? n : (n + 1) * int(rsv_entry_size);
}

bool inside(uint32_t total, uint32_t base, uint32_t size) {
    return base <= total && size <= total - base;
}

} // namespace

int fdt_open_into(const void* fdt, void* buf, int bufsize) {
    int err = read_probe(fdt);
    if (err) return err;
    int rsv_bytes = rsv_bytes_of(fdt);
    if (rsv_bytes < 0) return rsv_bytes;

    uint32_t version = get(fdt, field::version), struct_bytes;
    if (version >= 17) {
        struct_bytes = get(fdt, field::size_dt_struct);
    } else if (version == 16) {
        // Version 16 does not record the structure block's size: walk to its end.
        int offset = 0;
        while (next_tag(fdt, offset, &offset) != FDT_END) {
        }
        if (offset < 0) return offset;
        struct_bytes = uint32_t(offset);
    } else {
        return -FDT_ERR_BADVERSION;
    }
    if (bufsize < 0) return -FDT_ERR_NOSPACE;
    uint32_t total = get(fdt, field::totalsize), room = uint32_t(bufsize);

    if (blocks_in_order(fdt, uint32_t(rsv_bytes), struct_bytes)) {
        // The layout is editable as it stands: copy it whole, gaps included.
        if (total > room) return -FDT_ERR_NOSPACE;
        memmove(buf, fdt, total);
        set(buf, field::version, 17);
        set(buf, field::size_dt_struct, struct_bytes);
        set(buf, field::totalsize, room);
        return 0;
    }

    // Blocks out of order are gathered behind a new header. Each must lie
    // inside the blob for its copy to stay there.
    if (!inside(total, get(fdt, field::off_mem_rsvmap), uint32_t(rsv_bytes)) ||
        !inside(total, get(fdt, field::off_dt_struct), struct_bytes) ||
        !inside(total, get(fdt, field::off_dt_strings), get(fdt, field::size_dt_strings)))
        return -FDT_ERR_TRUNCATED;
    uint64_t size = uint64_t(FDT_V17_SIZE) + uint32_t(rsv_bytes) + struct_bytes +
                    get(fdt, field::size_dt_strings);
    if (size > room) return -FDT_ERR_NOSPACE;
    // When the packed copy would overlap the old tree, it is made just behind
    // the old tree and moved down afterwards.
    uintptr_t start = reinterpret_cast<uintptr_t>(fdt), end = start + total;
    uintptr_t dst = reinterpret_cast<uintptr_t>(buf);
    if (dst + size > start && dst < end) {
        dst = end;
        if (dst + size > reinterpret_cast<uintptr_t>(buf) + room) return -FDT_ERR_NOSPACE;
    }
    uint32_t boot_cpuid = get(fdt, field::boot_cpuid_phys);
    void* packed = reinterpret_cast<void*>(dst);
    pack_blocks(fdt, packed, uint32_t(rsv_bytes), struct_bytes);
    memmove(buf, packed, size_t(size));
    set(buf, field::magic, FDT_MAGIC);
    set(buf, field::totalsize, room);
    set(buf, field::version, 17);
    set(buf, field::last_comp_version, 16);
    set(buf, field::boot_cpuid_phys, boot_cpuid);
    return 0;
}

int fdt_pack(void* fdt) {
    int err = edit_probe(fdt);
    if (err) return err;
    int rsv_bytes = rsv_bytes_of(fdt);
    if (rsv_bytes < 0) return rsv_bytes;
    // A reservation map that runs into the structure block cannot be packed in place.
    if (!blocks_in_order(fdt, uint32_t(rsv_bytes), get(fdt, field::size_dt_struct)))
        return -FDT_ERR_BADLAYOUT;
    pack_blocks(fdt, fdt, uint32_t(rsv_bytes), get(fdt, field::size_dt_struct));
    set(fdt, field::totalsize, get(fdt, field::off_dt_strings) + get(fdt, field::size_dt_strings));
    return 0;
}

int fdt_create_empty_tree(void* buf, int bufsize) {
    // Header, reservation map aligned to its entry size, the root node, no strings.
    constexpr uint32_t rsv_at = 48, struct_at = rsv_at + rsv_entry_size,
                       struct_bytes = 4 * FDT_TAGSIZE, strings_at = struct_at + struct_bytes;
    if (bufsize < int(strings_at)) return -FDT_ERR_NOSPACE;
    if (reinterpret_cast<uintptr_t>(buf) & 7) return -FDT_ERR_ALIGNMENT;
    memset(buf, 0, size_t(bufsize));
    set(buf, field::magic, FDT_MAGIC);
    set(buf, field::totalsize, uint32_t(bufsize));
    set(buf, field::off_dt_struct, struct_at);
    set(buf, field::off_dt_strings, strings_at);
    set(buf, field::off_mem_rsvmap, rsv_at);
    set(buf, field::version, 17);
    set(buf, field::last_comp_version, 16);
    set(buf, field::size_dt_struct, struct_bytes);
    char* root = bytes(buf) + struct_at;
    store32(root, FDT_BEGIN_NODE); // followed by the empty name, padded with zeros
    store32(root + 2 * FDT_TAGSIZE, FDT_END_NODE);
    store32(root + 3 * FDT_TAGSIZE, FDT_END);
    return 0;
}
