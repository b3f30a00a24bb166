// The firmware interfaces the launcher uses beyond what the stub's type layer
// (efi/uefi_types.h) types: image loading, protocol installation, variables,
// the file system and the load-file-2 protocol, in the firmware's 32-bit
// layout.
#pragma once

#include "efi/uefi_types.h"

namespace launcher {

constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;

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

constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}};

struct EFI_FILE_PROTOCOL {
    uint64_t Revision;
    EFI_STATUS (*Open)
    (EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, const CHAR16* name, uint64_t mode,
     uint64_t attributes);
    EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* self);
    void* Delete;
    EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer);
    void* Write;
    void* GetPosition;
    void* SetPosition;
    EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer);
};
UEFI_OFFSET(EFI_FILE_PROTOCOL, Open, 8);
UEFI_OFFSET(EFI_FILE_PROTOCOL, Close, 12);
UEFI_OFFSET(EFI_FILE_PROTOCOL, Read, 20);
UEFI_OFFSET(EFI_FILE_PROTOCOL, GetInfo, 36);

constexpr uint64_t EFI_FILE_MODE_READ = 1;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    uint64_t Revision;
    EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
};
UEFI_OFFSET(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume, 8);

// The fixed part of EFI_FILE_INFO; the file's name follows it.
struct EFI_FILE_INFO {
    uint64_t Size;
    uint64_t FileSize;
    uint64_t PhysicalSize;
    uint8_t times[48];
    uint64_t Attribute;
};
UEFI_OFFSET(EFI_FILE_INFO, FileSize, 8);
UEFI_SIZE(EFI_FILE_INFO, 80);

struct EFI_LOAD_FILE2_PROTOCOL {
    EFI_STATUS (*LoadFile)
    (EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path, uint8_t boot_policy,
     UINTN* size, void* buffer);
};

} // namespace launcher
