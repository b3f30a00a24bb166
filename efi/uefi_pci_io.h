// The PCI I/O protocol as the stub uses it: the device's location and 16-bit accesses to its
// configuration space. Members the stub never calls are untyped slots that keep the offsets.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

using EFI_PCI_IO_PROTOCOL_WIDTH = uint32_t;
constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint16 = 1;
constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint32 = 2;

struct EFI_PCI_IO_PROTOCOL;

using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS (*)(EFI_PCI_IO_PROTOCOL* self,
                                                  EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset,
                                                  UINTN count, void* buffer);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    EFI_PCI_IO_PROTOCOL_CONFIG Read;
    EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
    void* PollMem;
    void* PollIo;
    void* MemRead;
    void* MemWrite;
    void* IoRead;
    void* IoWrite;
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    void* CopyMem;
    void* Map;
    void* Unmap;
    void* AllocateBuffer;
    void* FreeBuffer;
    void* Flush;
    EFI_STATUS(*GetLocation)
    (EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device, UINTN* function);
    void* Attributes;
    void* GetBarAttributes;
    void* SetBarAttributes;
    uint64_t RomSize;
    void* RomImage;
};
UEFI_OFFSET(EFI_PCI_IO_PROTOCOL, Pci.Read, 0x18);
UEFI_OFFSET(EFI_PCI_IO_PROTOCOL, Pci.Write, 0x1C);
UEFI_OFFSET(EFI_PCI_IO_PROTOCOL, GetLocation, 0x38);
UEFI_OFFSET(EFI_PCI_IO_PROTOCOL, RomSize, 0x48);
UEFI_SIZE(EFI_PCI_IO_PROTOCOL, 0x58);
