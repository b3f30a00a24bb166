// Reading and editing flattened device trees, with libfdt's interface: the
// same names, argument orders, results and error codes.
//
// Contract of every routine: a blob's 40-byte header is always readable; past
// the header no routine reads outside [blob, blob + totalsize) or writes
// outside the buffer it was given, whatever the blob holds. The routines that
// check the header refuse a blob that is not 8-byte aligned. No routine
// allocates, keeps state or recurses, so they run before the image is
// relocated, with the caches off and on a small stack.
#pragma once

#include "fdt/fdt.h"

#define FDT_FIRST_SUPPORTED_VERSION 0x02
#define FDT_LAST_COMPATIBLE_VERSION 0x10
#define FDT_LAST_SUPPORTED_VERSION 0x11

// Results are negative error codes; these are their magnitudes.
#define FDT_ERR_NOTFOUND 1  // no such node or property
#define FDT_ERR_EXISTS 2    // the node to create exists already
#define FDT_ERR_NOSPACE 3   // the buffer is too small, or a length differs in place
#define FDT_ERR_BADOFFSET 4 // an offset outside the structure block or at the wrong tag
#define FDT_ERR_BADPATH 5   // a path that is neither absolute nor an alias
#define FDT_ERR_BADPHANDLE 6
#define FDT_ERR_BADSTATE 7
#define FDT_ERR_TRUNCATED 8     // a block or string runs past its end
#define FDT_ERR_BADMAGIC 9      // not a device tree blob
#define FDT_ERR_BADVERSION 10   // a version these routines cannot handle
#define FDT_ERR_BADSTRUCTURE 11 // a corrupt structure block
#define FDT_ERR_BADLAYOUT 12    // blocks out of the order that editing needs
#define FDT_ERR_INTERNAL 13
#define FDT_ERR_BADNCELLS 14
#define FDT_ERR_BADVALUE 15 // a value or length that cannot be used
#define FDT_ERR_BADOVERLAY 16
#define FDT_ERR_NOPHANDLES 17
#define FDT_ERR_BADFLAGS 18
#define FDT_ERR_ALIGNMENT 19 // the blob is not 8-byte aligned
#define FDT_ERR_MAX 19

// Big-endian loads and stores at any alignment: property values need not be
// aligned, and with the MMU off an unaligned word access faults.
static inline uint32_t fdt32_ld(const fdt32_t* p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

static inline void fdt32_st(void* p, uint32_t value) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(value >> 24);
    b[1] = uint8_t(value >> 16);
    b[2] = uint8_t(value >> 8);
    b[3] = uint8_t(value);
}

static inline uint64_t fdt64_ld(const fdt64_t* p) {
    const fdt32_t* w = reinterpret_cast<const fdt32_t*>(p);
    return uint64_t(fdt32_ld(w)) << 32 | fdt32_ld(w + 1);
}

static inline void fdt64_st(void* p, uint64_t value) {
    fdt32_st(p, uint32_t(value >> 32));
    fdt32_st(static_cast<uint8_t*>(p) + 4, uint32_t(value));
}

// Header fields, read and written in place, byte by byte: the routines that
// do not check the header may be handed a blob at any address.
#define FDT_HEADER_FIELD(name)                                                                     \
    static inline uint32_t fdt_##name(const void* fdt) {                                           \
        return fdt32_ld(reinterpret_cast<const fdt32_t*>(static_cast<const char*>(fdt) +           \
                                                         offsetof(fdt_header, name)));             \
    }                                                                                              \
    static inline void fdt_set_##name(void* fdt, uint32_t value) {                                 \
        fdt32_st(static_cast<char*>(fdt) + offsetof(fdt_header, name), value);                     \
    }
FDT_HEADER_FIELD(magic)
FDT_HEADER_FIELD(totalsize)
FDT_HEADER_FIELD(off_dt_struct)
FDT_HEADER_FIELD(off_dt_strings)
FDT_HEADER_FIELD(off_mem_rsvmap)
FDT_HEADER_FIELD(version)
FDT_HEADER_FIELD(last_comp_version)
FDT_HEADER_FIELD(boot_cpuid_phys)
FDT_HEADER_FIELD(size_dt_strings)
FDT_HEADER_FIELD(size_dt_struct)
#undef FDT_HEADER_FIELD

extern "C" {

// 0 when the header describes a blob these routines can read: aligned, the
// magic, a supported version, and every block inside totalsize.
int fdt_check_header(const void* fdt);

// Offset of the node at an absolute path ("/", "/chosen", "/soc/uart@1000";
// a component may leave out its unit address), or of a path that starts with
// an alias of "/aliases". An alias's path ends at its first zero byte or at
// the end of its value, whichever comes first.
int fdt_path_offset(const void* fdt, const char* path);

// Offset of the child of parentoffset with that name; a name without a unit
// address also matches a child that has one.
int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name);

// The node after offset in the order of the blob (offset -1: the root). With
// a depth pointer, *depth follows the nesting, and the walk ends after the
// last descendant of the node at which *depth was 0.
int fdt_next_node(const void* fdt, int offset, int* depth);

// The value of a node's property, inside the blob, with its length in *lenp;
// null with the error in *lenp when there is none.
const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp);

// Copies the tree into buf as an editable version-17 blob whose free space
// fills bufsize bytes; buf may be the tree itself.
int fdt_open_into(const void* fdt, void* buf, int bufsize);

// An editable tree of bufsize bytes with an empty root node and nothing else.
int fdt_create_empty_tree(void* buf, int bufsize);

// The number of memory reservation entries.
int fdt_num_mem_rsv(const void* fdt);

// Removes the reservation entry n; the entries after it move down.
int fdt_del_mem_rsv(void* fdt, int n);

// Creates the child node name of parentoffset after its properties and returns
// its offset.
int fdt_add_subnode(void* fdt, int parentoffset, const char* name);

// Creates the property or gives it a new value and length. val may lie in the
// tree's blocks, also in bytes that the edit moves: the value written is what
// val held before the call. (Not so for a value taken from the header, whose
// sizes the edit may update first, or from the free space, which it may fill.)
int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len);

// Overwrites the value of an existing property of exactly len bytes, moving
// nothing.
int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val, int len);

// Moves the blocks together and shrinks totalsize to what they hold.
int fdt_pack(void* fdt);

} // extern "C"
