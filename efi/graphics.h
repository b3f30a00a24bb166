// The graphics mode of the console's display and the description of its framebuffer that the
// kernel finds as a configuration table.
#pragma once

#include "efi/uefi_graphics.h"
#include "efi/uefi_types.h"

constexpr EFI_GUID QUARN_FRAMEBUFFER_TABLE_GUID = {
    0xE03FC20A, 0x85DC, 0x406E, {0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95}};

constexpr uint8_t FRAMEBUFFER_RECORD_TAG = 0x70;
constexpr uint32_t FRAMEBUFFER_FLAG_VALID = 1;
constexpr uint32_t FRAMEBUFFER_FLAG_BASE_ABOVE_4G = 2;

// The kernel reads this byte for byte: no gaps, little-endian, fields at unaligned offsets.
// Fields named unused_* are never written after the record is zero-filled.
struct __attribute__((packed)) framebuffer_record {
    uint8_t unused_00[15];
    uint8_t tag;
    uint16_t unused_10;
    uint16_t width;
    uint16_t height;
    uint16_t bits_per_pixel;
    uint32_t base_low;
    uint32_t size; // line_length * height
    uint32_t unused_20;
    uint16_t line_length; // bytes from the start of one line to the next
    uint8_t red_size;
    uint8_t red_position;
    uint8_t green_size;
    uint8_t green_position;
    uint8_t blue_size;
    uint8_t blue_position;
    uint8_t reserved_size;
    uint8_t reserved_position;
    uint32_t unused_2e;
    uint16_t constant_one;
    uint16_t unused_34;
    uint32_t flags;
    uint32_t base_high;
    uint16_t unused_3e;
};
static_assert(offsetof(framebuffer_record, tag) == 0x0F);
static_assert(offsetof(framebuffer_record, width) == 0x12);
static_assert(offsetof(framebuffer_record, height) == 0x14);
static_assert(offsetof(framebuffer_record, bits_per_pixel) == 0x16);
static_assert(offsetof(framebuffer_record, base_low) == 0x18);
static_assert(offsetof(framebuffer_record, size) == 0x1C);
static_assert(offsetof(framebuffer_record, unused_20) == 0x20);
static_assert(offsetof(framebuffer_record, line_length) == 0x24);
static_assert(offsetof(framebuffer_record, red_size) == 0x26);
static_assert(offsetof(framebuffer_record, red_position) == 0x27);
static_assert(offsetof(framebuffer_record, green_size) == 0x28);
static_assert(offsetof(framebuffer_record, green_position) == 0x29);
static_assert(offsetof(framebuffer_record, blue_size) == 0x2A);
static_assert(offsetof(framebuffer_record, blue_position) == 0x2B);
static_assert(offsetof(framebuffer_record, reserved_size) == 0x2C);
static_assert(offsetof(framebuffer_record, reserved_position) == 0x2D);
static_assert(offsetof(framebuffer_record, unused_2e) == 0x2E);
static_assert(offsetof(framebuffer_record, constant_one) == 0x32);
static_assert(offsetof(framebuffer_record, unused_34) == 0x34);
static_assert(offsetof(framebuffer_record, flags) == 0x36);
static_assert(offsetof(framebuffer_record, base_high) == 0x3A);
static_assert(offsetof(framebuffer_record, unused_3e) == 0x3E);
static_assert(sizeof(framebuffer_record) == 64);

// A zero-filled record in runtime-services memory, installed under QUARN_FRAMEBUFFER_TABLE_GUID;
// null when it could not be allocated or installed.
framebuffer_record* create_framebuffer_table();

// Chooses the graphics output device (the console's, else the first usable one), applies
// framebuffer_request and fills the record from the mode that is then current. handles_size is
// the byte size of the handle list that LocateHandle reported for the protocol.
EFI_STATUS configure_framebuffer(framebuffer_record* record, const EFI_GUID* protocol,
                                 uint32_t handles_size);

// Withdraws the table and frees the record; null does nothing.
void remove_framebuffer_table(framebuffer_record* record);

// 32 for every format but PixelBitMask; for that, the span of bits that the masks cover.
uint8_t mode_pixel_depth(int32_t pixel_format, uint32_t red, uint32_t green, uint32_t blue,
                         uint32_t reserved);

// The lowest set bit of the mask and the span from it to the highest set bit; 0 and 0 for 0.
void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width);

// Waits for a key on ConIn or for the timeout: EFI_SUCCESS with the key read, EFI_TIMEOUT,
// EFI_UNSUPPORTED without ConIn, or the status of the event service or ReadKeyStroke that failed.
EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key);
