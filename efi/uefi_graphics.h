// The graphics output protocol as the stub reads it, in the firmware's 32-bit layout, and the GUID
// that marks the console's output device.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};
constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xD3B36F2C, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Pixel formats. The firmware's enumeration is read as a signed number: anything above
// PixelBitMask has no linear framebuffer that the stub can describe.
constexpr int32_t PixelRedGreenBlueReserved8BitPerColor = 0;
constexpr int32_t PixelBlueGreenRedReserved8BitPerColor = 1;
constexpr int32_t PixelBitMask = 2;
constexpr int32_t PixelBltOnly = 3;

struct EFI_PIXEL_BITMASK {
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t ReservedMask;
};
UEFI_SIZE(EFI_PIXEL_BITMASK, 16);

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
    uint32_t Version;
    uint32_t HorizontalResolution;
    uint32_t VerticalResolution;
    int32_t PixelFormat;
    EFI_PIXEL_BITMASK PixelInformation;
    uint32_t PixelsPerScanLine;
};
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, HorizontalResolution, 0x04);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, VerticalResolution, 0x08);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat, 0x0C);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation.RedMask, 0x10);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation.GreenMask, 0x14);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation.BlueMask, 0x18);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation.ReservedMask, 0x1C);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine, 0x20);
UEFI_SIZE(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, 0x24);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
    uint32_t MaxMode; // modes are numbered 0 to MaxMode - 1
    uint32_t Mode;    // the current one
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
    UINTN SizeOfInfo;
    EFI_PHYSICAL_ADDRESS FrameBufferBase;
    UINTN FrameBufferSize;
};
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, MaxMode, 0x00);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Mode, 0x04);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info, 0x08);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase, 0x10);
UEFI_SIZE(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, 0x20);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
    // The information block is pool memory that the caller frees.
    EFI_STATUS(*QueryMode)
    (EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t mode_number, UINTN* size_of_info,
     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
    EFI_STATUS (*SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t mode_number);
    void* Blt;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_PROTOCOL, QueryMode, 0x00);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode, 0x04);
UEFI_OFFSET(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode, 0x0C);
UEFI_SIZE(EFI_GRAPHICS_OUTPUT_PROTOCOL, 0x10);
