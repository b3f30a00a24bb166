// What the fdt/ sources share among themselves; not part of the interface.
#pragma once

#include "fdt/libfdt.h"

namespace fdt_internal {

constexpr uint32_t rsv_entry_size = sizeof(fdt_reserve_entry);

constexpr uint32_t tag_align(uint32_t n) {
    return (n + FDT_TAGSIZE - 1) & ~uint32_t(FDT_TAGSIZE - 1);
}

inline const char* bytes(const void* fdt) {
    return static_cast<const char*>(fdt);
}
inline char* bytes(void* fdt) {
    return static_cast<char*>(fdt);
}

// Big-endian words of the blob by byte address (a damaged header can
// misalign any block), out of line: the interface's inline accessors would
// repeat the byte loads at every use.
uint32_t load32(const char* p);
void store32(char* p, uint32_t value);

enum class field : uint32_t {
    magic = offsetof(fdt_header, magic),
    totalsize = offsetof(fdt_header, totalsize),
    off_dt_struct = offsetof(fdt_header, off_dt_struct),
    off_dt_strings = offsetof(fdt_header, off_dt_strings),
    off_mem_rsvmap = offsetof(fdt_header, off_mem_rsvmap),
    version = offsetof(fdt_header, version),
    last_comp_version = offsetof(fdt_header, last_comp_version),
    boot_cpuid_phys = offsetof(fdt_header, boot_cpuid_phys),
    size_dt_strings = offsetof(fdt_header, size_dt_strings),
    size_dt_struct = offsetof(fdt_header, size_dt_struct),
};

// A header field.
inline uint32_t get(const void* fdt, field f) {
    return load32(bytes(fdt) + uint32_t(f));
}
inline void set(void* fdt, field f, uint32_t value) {
    store32(bytes(fdt) + uint32_t(f), value);
}

// Where the fields of a property lie, from its tag on.
constexpr uint32_t prop_len = offsetof(fdt_property, len);
constexpr uint32_t prop_nameoff = offsetof(fdt_property, nameoff);
constexpr uint32_t prop_value = sizeof(fdt_property);

// Header checks. read_probe: what every lookup needs (alignment, magic,
// versions, a total size below 2 GiB). edit_probe: what every edit needs on
// top (version 17, the blocks in order inside totalsize); it also brings a
// later version down to 17, the one that edits write.
int read_probe(const void* fdt);
int edit_probe(void* fdt);

// Whether the reservation map (rsv_bytes), the structure block (struct_bytes)
// and the strings block follow the header in this order without overlapping,
// all inside totalsize: the layout that editing and packing rely on.
bool blocks_in_order(const void* fdt, uint32_t rsv_bytes, uint32_t struct_bytes);

// Pointer to len bytes at offset of the structure block, or null when they
// do not lie inside both the structure block and the blob.
const char* struct_ptr(const void* fdt, int offset, uint32_t len);

// The tag at offset, with the offset of the tag after it in *next. A tag that
// runs outside the blob, or an unknown tag, reads as FDT_END with a negative
// *next (-FDT_ERR_TRUNCATED when not even the tag is readable).
uint32_t next_tag(const void* fdt, int offset, int* next);

// The offset after the tag at offset when it is a tag of that kind;
// -FDT_ERR_BADOFFSET otherwise.
int after_tag(const void* fdt, int offset, uint32_t tag);

int subnode_offset_namelen(const void* fdt, int parentoffset, const char* name, int namelen);

// The offset of the node's property called name[0, namelen), with the length
// of its value in *lenp; or an error.
int find_property(const void* fdt, int nodeoffset, const char* name, int namelen, int* lenp);
const char* getprop_namelen(const void* fdt, int nodeoffset, const char* name, int namelen,
                            int* lenp);

// The byte offset of the end of the strings block, where an editable tree ends.
uint32_t tree_end(const void* fdt);

// Replace old_len bytes at byte offset at of the blob by new_len bytes, moving
// what follows them up to the end of the strings block, and adjust the header
// to the block that grew or shrank. The blob has passed edit_probe.
// splice_check gives the error that such a splice would return, and moves
// nothing.
int splice_check(const void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len);
int splice_rsv(void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len);
int splice_struct(void* fdt, uint32_t at, uint32_t old_len, uint32_t new_len);
int splice_strings(void* fdt, uint32_t new_len);

} // namespace fdt_internal
