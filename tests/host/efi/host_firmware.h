// The few firmware services that the stub's fuzz targets need on the host: pool blocks that are
// exact heap blocks, so that the sanitizer sees any access past them, pool allocations that fail
// on request, and a console that keeps what it was given when asked to.
#pragma once

#include "efi/uefi_types.h"

#include <map>
#include <string>
#include <vector>

namespace host_firmware {

// Every pool block still held, with its size.
extern std::map<void*, UINTN> pool_sizes;

// How many more AllocatePool calls succeed; the ones after fail with EFI_OUT_OF_RESOURCES and
// allocate nothing. Negative: every call succeeds.
extern int allocations_left;

// With keep_console set, every text handed to OutputString is kept, one entry per call.
extern bool keep_console;
extern std::vector<std::u16string> console_texts;

// A system table with AllocatePool, FreePool and ConOut.
EFI_SYSTEM_TABLE* table();

} // namespace host_firmware
