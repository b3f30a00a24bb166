// The flattened device tree format: the header, the reservation entries and
// the tokens of the structure block, as they lie in a blob (big-endian).
#pragma once

#include "fdt/libfdt_env.h"

struct fdt_header {
    fdt32_t magic;             // FDT_MAGIC
    fdt32_t totalsize;         // bytes of the whole blob, free space included
    fdt32_t off_dt_struct;     // offset of the structure block
    fdt32_t off_dt_strings;    // offset of the strings block
    fdt32_t off_mem_rsvmap;    // offset of the memory reservation map
    fdt32_t version;           // format version
    fdt32_t last_comp_version; // oldest version this blob is compatible with
    fdt32_t boot_cpuid_phys;   // from version 2 on
    fdt32_t size_dt_strings;   // from version 3 on
    fdt32_t size_dt_struct;    // from version 17 on
};

struct fdt_reserve_entry {
    fdt64_t address;
    fdt64_t size;
};

struct fdt_node_header {
    fdt32_t tag;
    char name[];
};

struct fdt_property {
    fdt32_t tag;
    fdt32_t len;
    fdt32_t nameoff;
    char data[];
};

#define FDT_MAGIC 0xd00dfeed
#define FDT_TAGSIZE sizeof(fdt32_t)

#define FDT_BEGIN_NODE 0x1 // node start: tag, name with its terminator, padding to 4
#define FDT_END_NODE 0x2
#define FDT_PROP 0x3 // property: tag, length, name offset, value, padding to 4
#define FDT_NOP 0x4
#define FDT_END 0x9

#define FDT_V1_SIZE (7 * sizeof(fdt32_t))
#define FDT_V2_SIZE (FDT_V1_SIZE + sizeof(fdt32_t))
#define FDT_V3_SIZE (FDT_V2_SIZE + sizeof(fdt32_t))
#define FDT_V16_SIZE FDT_V3_SIZE
#define FDT_V17_SIZE (FDT_V16_SIZE + sizeof(fdt32_t))
