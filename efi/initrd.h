// The initial RAM disk, from the provider of the load-file-2 protocol on a fixed vendor media
// device path.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID QUARN_EFI_INITRD_MEDIA_GUID = {
    0x5568E427, 0x68FC, 0x4F3D, {0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68}};

// Loads the disk into pages that reach no higher than hard_limit; they then belong to the kernel,
// exactly the pages that size bytes fill. No provider, no room below the limit, or a disk that
// arrives empty, is success with address and size 0. On failure the outputs are not written and
// nothing stays allocated.
EFI_STATUS load_initrd_from_media_path(uint32_t* address, uint32_t* size, uint32_t hard_limit);
