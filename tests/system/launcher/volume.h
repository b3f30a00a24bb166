// The launcher's own volume: whole files read into pool memory, and the device
// path through which the firmware loads a file of it as an image.
#pragma once

#include "efi/uefi_file.h"
#include "efi/uefi_types.h"

namespace launcher {

struct volume {
    EFI_SYSTEM_TABLE* st;
    EFI_HANDLE device; // the handle of the volume the launcher was loaded from
    EFI_FILE_PROTOCOL* root;
};

EFI_STATUS open_volume(EFI_SYSTEM_TABLE* st, EFI_HANDLE launcher_image, volume& v);

// Reads the file at path (ASCII, "\" separated, from the root) into a pool
// block of the given memory type; size receives its length. A terminating
// zero byte follows the data, so that a text file can be parsed in place.
EFI_STATUS read_file(const volume& v, const char* path, EFI_MEMORY_TYPE type, uint8_t** data,
                     uint32_t* size);

// The volume's device path followed by a file-path node for path, in pool
// memory.
EFI_STATUS file_device_path(const volume& v, const char* path, EFI_DEVICE_PATH_PROTOCOL** result);

} // namespace launcher
