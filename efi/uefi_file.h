// The firmware's file-system protocols as the stub reads files through them (32-bit layout).
// The fake firmware serves the same layouts.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr uint64_t EFI_FILE_MODE_READ = 1;
// EFI_FILE_INFO's Attribute bit of a folder.
constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;

struct EFI_FILE_PROTOCOL {
    uint64_t Revision;
    EFI_STATUS(*Open)
    (EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** new_handle, const CHAR16* file_name,
     uint64_t open_mode, uint64_t attributes);
    EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* self);
    void* Delete;
    EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* self, UINTN* buffer_size, void* buffer);
    void* Write;
    void* GetPosition;
    void* SetPosition;
    EFI_STATUS(*GetInfo)
    (EFI_FILE_PROTOCOL* self, const EFI_GUID* information_type, UINTN* buffer_size, void* buffer);
    void* SetInfo;
    void* Flush;
};
UEFI_OFFSET(EFI_FILE_PROTOCOL, Open, 8);
UEFI_OFFSET(EFI_FILE_PROTOCOL, Close, 12);
UEFI_OFFSET(EFI_FILE_PROTOCOL, Read, 20);
UEFI_OFFSET(EFI_FILE_PROTOCOL, GetInfo, 36);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    uint64_t Revision;
    EFI_STATUS(*OpenVolume)
    (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
};
UEFI_OFFSET(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume, 8);

// The fixed part of the information record; the file's NUL-terminated name follows it.
struct EFI_FILE_INFO {
    uint64_t Size; // of the whole record, name included
    uint64_t FileSize;
    uint64_t PhysicalSize;
    uint8_t CreateTime[16];
    uint8_t LastAccessTime[16];
    uint8_t ModificationTime[16];
    uint64_t Attribute;
};
UEFI_OFFSET(EFI_FILE_INFO, FileSize, 8);
UEFI_OFFSET(EFI_FILE_INFO, Attribute, 72);
UEFI_SIZE(EFI_FILE_INFO, 80);
