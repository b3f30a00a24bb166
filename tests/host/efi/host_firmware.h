// The few firmware services that the stub's fuzz targets need on the host: pool blocks that are
// exact heap blocks, so that the sanitizer sees any access past them, and a console that only
// checks that each text is terminated.
#pragma once

#include "efi/uefi_types.h"

#include <map>

namespace host_firmware {

// Every pool block still held, with its size.
extern std::map<void*, UINTN> pool_sizes;

// A system table with AllocatePool, FreePool and ConOut.
EFI_SYSTEM_TABLE* table();

} // namespace host_firmware
