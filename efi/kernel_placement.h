// The memory that the kernel is decompressed into after boot services have ended, claimed from
// the firmware beforehand.
#pragma once

#include "efi/uefi_types.h"

// Reserves 32 MiB from 0x3000 above kernel_base, a 2 MiB boundary, at the first place of the
// memory map with room for 34 MiB, and gives the rest of that block back. On success the run
// address is kernel_base + 0x8000 and the image size 0 (the decompressor writes the kernel
// later); on failure nothing is written and nothing stays allocated. A kernel that the image
// records larger than the reservation holds from the run address on (its decompressed bytes and
// its zero-initialised end) is refused with EFI_LOAD_ERROR before anything is allocated.
EFI_STATUS place_kernel_image(uint32_t* run_address, uint32_t* image_size, uint32_t* reserve_addr,
                              uint32_t* reserve_size);

// Copies image_size bytes of the image into a new allocation of allocation_size bytes, at the
// preferred address or else first-fit above floor on the alignment, and replaces the image
// address by the new one. The old image stays where it was.
EFI_STATUS move_image_to_allocation(uint32_t* image_address, uint32_t image_size,
                                    uint32_t allocation_size, uint32_t preferred_address,
                                    uint32_t alignment, uint32_t floor);
