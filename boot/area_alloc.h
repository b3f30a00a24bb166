// The bump allocator over the 64 KiB allocation area that serves the XZ
// decoder's memory. Its state is in .bss, reached through the global offset table.
#pragma once

#include "xz/xz_hooks.h" // area_alloc and area_free: the decoder's memory

#include <stdint.h>

extern "C" {
extern uint32_t alloc_end;   // first address past the area; 0: no upper limit
extern uint32_t alloc_start; // first address of the area
extern int32_t alloc_count;  // live blocks
extern uint32_t alloc_next;  // next free byte; 0: the area has not been used yet
}
