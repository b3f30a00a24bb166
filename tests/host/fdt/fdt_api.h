// The device-tree interface as a table of functions, so that one scenario
// runs against the routines of fdt/ and against Debian's libfdt alike.
#pragma once

#include "fdt/libfdt.h"

struct fdt_api {
    decltype(&fdt_check_header) check_header;
    decltype(&fdt_path_offset) path_offset;
    decltype(&fdt_subnode_offset) subnode_offset;
    decltype(&fdt_next_node) next_node;
    decltype(&fdt_getprop) getprop;
    decltype(&fdt_open_into) open_into;
    decltype(&fdt_create_empty_tree) create_empty_tree;
    decltype(&fdt_num_mem_rsv) num_mem_rsv;
    decltype(&fdt_del_mem_rsv) del_mem_rsv;
    decltype(&fdt_add_subnode) add_subnode;
    decltype(&fdt_setprop) setprop;
    decltype(&fdt_setprop_inplace) setprop_inplace;
    decltype(&fdt_pack) pack;
};

// The routines of fdt/.
inline const fdt_api our_fdt = {
    fdt_check_header, fdt_path_offset,       fdt_subnode_offset, fdt_next_node,   fdt_getprop,
    fdt_open_into,    fdt_create_empty_tree, fdt_num_mem_rsv,    fdt_del_mem_rsv, fdt_add_subnode,
    fdt_setprop,      fdt_setprop_inplace,   fdt_pack,
};
