// The last step of the UEFI road: the hand-over tree, the exit from boot services and the
// runtime services' virtual addresses.
#pragma once

#include "efi/uefi_types.h"

// Builds the hand-over tree in a new 2 MiB buffer below 4 GiB (its address goes to *new_tree as
// soon as the buffer exists), leaves boot services and, unless told not to, calls
// SetVirtualAddressMap. tree null with tree_size 0 asks for a new empty tree (a tree in page 0
// comes with its size); tree_size is the count of bytes known to be readable there, or 0. On
// success boot services have ended and the packed tree's total-size word gives its size.
// Otherwise the status of the first read of the memory map, or EFI_LOAD_ERROR, with everything
// obtained here released.
EFI_STATUS build_boot_tree_and_exit(EFI_HANDLE image_handle, uint32_t* new_tree,
                                    uint64_t initrd_start, uint64_t initrd_size,
                                    const char* command_line, const void* tree, uint32_t tree_size);
