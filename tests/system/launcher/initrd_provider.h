// A load-file-2 provider of an initial RAM disk on the vendor media path where
// the image looks for one, as a boot loader would install it.
#pragma once

#include "efi/uefi_types.h"

namespace launcher {

// Serves the bytes (which must stay in place) to every load; a failing
// provider answers the size probe and then fails each load with
// EFI_DEVICE_ERROR.
EFI_STATUS install_initrd_provider(EFI_SYSTEM_TABLE* st, const uint8_t* data, uint32_t size,
                                   bool failing);

} // namespace launcher
