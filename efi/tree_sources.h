// Where the device tree to hand over starts from: files named in the load options, read from the
// image's own volume, or the tree that the firmware publishes.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xB1B621D5, 0xF19C, 0x41A5, {0x83, 0x0B, 0xD9, 0x15, 0x2C, 0x69, 0xAA, 0xE0}};

// The firmware's tree from its configuration table, with its totalsize through size; null (size
// untouched) when there is none or its header is unusable, which is reported.
void* find_firmware_tree(uint32_t* size);

// Loads every file named after an occurrence of the option (option_size bytes of UTF-16) in the
// raw load options, back to back in one range of pages that reaches no higher than soft_limit if
// it can, else hard_limit. A name that leads to a folder is refused as one that names no file.
// On success address receives the range and size the bytes loaded: a size of 0 (address 0) when
// nothing was loaded, since the range itself may start at page 0. On failure neither is written
// and nothing stays allocated or open.
EFI_STATUS load_files_from_option(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option,
                                  int32_t option_size, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* address, uint32_t* size);
