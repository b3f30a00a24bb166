#include "tests/system/launcher/initrd_provider.h"

#include "efi/uefi_load_file2.h"
#include "lib/string.h"
#include "tests/system/launcher/launcher_firmware.h"

namespace launcher {
namespace {

// The vendor media node with the initial RAM disk's GUID
// (5568E427-68FC-4F3D-AC74-CA555231CC68), then the end node.
struct initrd_device_path {
    uint8_t bytes[24];
};
constexpr initrd_device_path initrd_path_template = {{
    0x04, 0x03, 0x14, 0x00,                         // media, vendor, 20 bytes
    0x27, 0xE4, 0x68, 0x55, 0xFC, 0x68, 0x3D, 0x4F, // the GUID in UEFI byte order
    0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68, //
    0x7F, 0xFF, 0x04, 0x00,                         // end of the entire path
}};

// The protocol first, so that the firmware's This pointer names the provider.
struct provider {
    EFI_LOAD_FILE2_PROTOCOL protocol;
    const uint8_t* data;
    uint32_t size;
    bool failing;
    initrd_device_path path;
};

EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL*, uint8_t boot_policy,
                     UINTN* size, void* buffer) {
    auto* p = reinterpret_cast<provider*>(self);
    if (!size || boot_policy) return EFI_INVALID_PARAMETER;
    if (!buffer || *size < p->size) {
        *size = p->size;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (p->failing) return EFI_DEVICE_ERROR;
    memcpy(buffer, p->data, p->size);
    *size = p->size;
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS install_initrd_provider(EFI_SYSTEM_TABLE* st, const uint8_t* data, uint32_t size,
                                   bool failing) {
    EFI_BOOT_SERVICES* bs = st->BootServices;
    provider* p;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof *p, reinterpret_cast<void**>(&p));
    if (status) return status;
    p->protocol.LoadFile = load_file;
    p->data = data;
    p->size = size;
    p->failing = failing;
    p->path = initrd_path_template;

    auto install = reinterpret_cast<install_protocol_fn>(bs->InstallProtocolInterface);
    EFI_HANDLE handle = nullptr;
    status = install(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &p->path);
    if (!status)
        status =
            install(&handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &p->protocol);
    return status;
}

} // namespace launcher
