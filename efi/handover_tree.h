// The contents of the hand-over device tree: the given tree (or a new empty one) in the
// hand-over buffer, without memory reservations, with the "/chosen" properties through which
// the kernel finds its command line, the initial RAM disk, the system table and the final
// memory map, packed.
#pragma once

#include "efi/uefi_types.h"

constexpr uint32_t HANDOVER_TREE_ROOM = 0x200000; // the buffer never grows

// Writes the tree into buffer (HANDOVER_TREE_ROOM bytes). tree null with tree_size 0 asks for a
// new empty tree (a tree in page 0 comes with its size); tree_size is the count of bytes known
// to be readable there, or 0 when unknown. The four memory-map properties hold all-ones
// placeholders of their final lengths. Reports a bad or truncated given tree itself;
// EFI_LOAD_ERROR on any failure.
EFI_STATUS write_handover_tree(void* buffer, uint64_t initrd_start, uint64_t initrd_size,
                               const char* command_line, const void* tree, uint32_t tree_size);
