// The firmware services the launcher calls beyond the stub's (efi/uefi_types.h
// leaves their slots untyped): image loading, protocol installation and
// variables, and the signature database's vendor.
#pragma once

#include "efi/uefi_types.h"

namespace launcher {

using load_image_fn = EFI_STATUS (*)(uint8_t boot_policy, EFI_HANDLE parent,
                                     EFI_DEVICE_PATH_PROTOCOL* path, void* source,
                                     UINTN source_size, EFI_HANDLE* image);
using start_image_fn = EFI_STATUS (*)(EFI_HANDLE image, UINTN* exit_data_size, CHAR16** exit_data);
using install_protocol_fn = EFI_STATUS (*)(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                           uint32_t interface_type, void* interface);
using set_variable_fn = EFI_STATUS (*)(const CHAR16* name, const EFI_GUID* vendor,
                                       uint32_t attributes, UINTN size, const void* data);

constexpr uint32_t EFI_NATIVE_INTERFACE = 0;

// Attributes of an authenticated variable of the Secure Boot databases.
constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x01;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x02;
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x04;
constexpr uint32_t EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20;

constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

} // namespace launcher
