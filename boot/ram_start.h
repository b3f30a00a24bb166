// The start of RAM on a start through a boot loader: the entry code's guess,
// corrected from the memory nodes of the device tree the loader passed.
// Runs before the image is relocated, with the MMU and caches off, on the
// 4 KiB stack: no globals, nothing that needs relocation.
#pragma once

#include <stdint.h>

extern "C" {
// The guess when there is no usable tree or the guess lies in a described
// range; otherwise the lowest described base below 4 GiB rounded up to 2 MiB.
// Memory nodes whose "status" is neither "okay" nor "ok" describe nothing.
uint32_t ram_start_from_dt(uint32_t guess, const void* tree);

// The first cell of the root's property `name`, or 1 when it is missing or
// shorter than a cell.
uint32_t root_cells(const void* tree, const char* name);
}
