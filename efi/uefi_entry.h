// The image's PE/COFF entry point: the whole UEFI road, from the firmware's call to the re-entry
// into the boot-loader road.
#pragma once

#include "efi/uefi_types.h"

// Returns to the firmware only when the road fails; otherwise ends in uefi_reentry.
extern "C" EFI_STATUS uefi_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table);

// The boot-loader road's way in for the stub, once boot services have ended: decompresses the
// kernel to run_address and starts it with the tree. Never returns.
extern "C" [[noreturn]] void uefi_reentry(uint32_t run_address, uint32_t tree, uint32_t tree_size);

// The memory-reservation table for the kernel: an empty list, installed and never changed.
struct memreserve_record {
    uint32_t size;
    uint32_t count;
    uint64_t next;
};
UEFI_OFFSET(memreserve_record, count, 4);
UEFI_OFFSET(memreserve_record, next, 8);
UEFI_SIZE(memreserve_record, 16);

constexpr EFI_GUID QUARN_MEMRESERVE_TABLE_GUID = {
    0x888EB0C6, 0x8EDE, 0x4FF5, {0xA8, 0xF0, 0x9A, 0xEE, 0x5C, 0xB9, 0x77, 0xC2}};

// The firmware's tables that decide how the runtime services are mapped.
struct EFI_PROPERTIES_TABLE {
    uint32_t Version;
    uint32_t Length;
    uint64_t MemoryProtectionAttribute;
};
UEFI_OFFSET(EFI_PROPERTIES_TABLE, Length, 4);
UEFI_OFFSET(EFI_PROPERTIES_TABLE, MemoryProtectionAttribute, 8);

constexpr uint64_t EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 1;

struct EFI_RT_PROPERTIES_TABLE {
    uint16_t Version;
    uint16_t Length;
    uint32_t RuntimeServicesSupported;
};
UEFI_OFFSET(EFI_RT_PROPERTIES_TABLE, Length, 2);
UEFI_OFFSET(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported, 4);

constexpr uint32_t EFI_RT_SUPPORTED_ALL = 0x3FFF;
constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

constexpr EFI_GUID EFI_PROPERTIES_TABLE_GUID = {
    0x880AACA3, 0x4ADC, 0x4A04, {0x90, 0x79, 0xB7, 0x47, 0x34, 0x08, 0x25, 0xE5}};
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}};
