// The firmware's load-file-2 protocol (32-bit layout), through which a provider hands over a file
// that a device path names. The fake firmware serves the same layout.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}};

struct EFI_LOAD_FILE2_PROTOCOL {
    // Without a buffer, or with one smaller than the file, EFI_BUFFER_TOO_SMALL and the file's
    // size in buffer_size; otherwise the file, and the bytes loaded in buffer_size.
    EFI_STATUS(*LoadFile)
    (EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* file_path, uint8_t boot_policy,
     UINTN* buffer_size, void* buffer);
};
UEFI_OFFSET(EFI_LOAD_FILE2_PROTOCOL, LoadFile, 0);
