/*
 * Finds a graphics output device, brings it to the requested mode and describes the resulting
 * framebuffer in a record that the kernel reads. create_framebuffer_table must come first, since
 * configure_framebuffer fills the record it returns; remove_framebuffer_table undoes the creation.
 * Within configure_framebuffer the path runs from the handle list through choose_device and
 * choose_mode to SetMode and then fill_record, so the record describes the mode really in force. A
 * request that cannot be met is logged and leaves the current mode. Everything here works through
 * boot services, so it must run while those are still available.
 */
#include "efi/graphics.h"

#include "efi/console.h"
#include "efi/framebuffer_option.h"
#include "efi/shared_state.h"
#include "lib/string.h"

namespace {

// Both the key wait and the Stall fallback take microseconds, and the prompt in list_modes states
// this time as 10 seconds, so the three must change together.
constexpr uint32_t KEY_WAIT_MICROSECONDS = 10000000;

// What the mode choice and the list need of one mode.
struct mode_summary {
    uint32_t width;
    uint32_t height;
    // Signed, so that it compares directly with the request, where -1 stands for any format.
    int32_t pixel_format;
    uint8_t depth;
};

// Relies on the order of the UEFI enumeration: the two 8-bit colour formats and PixelBitMask come
// first, and PixelBltOnly, which has no linear framebuffer, comes after them.
bool usable(int32_t pixel_format) {
    return pixel_format <= PixelBitMask;
}

// The masks are passed on for every format, but mode_pixel_depth looks at them only for
// PixelBitMask.
mode_summary summarise(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
    const EFI_PIXEL_BITMASK& masks = info->PixelInformation;
    return {info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
            mode_pixel_depth(info->PixelFormat, masks.RedMask, masks.GreenMask, masks.BlueMask,
                             masks.ReservedMask)};
}

// Copies what is needed of the mode's information and gives the firmware's block back at once.
EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t mode, mode_summary* summary) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    EFI_STATUS status = gop->QueryMode(gop, mode, &size, &info);
    // The summary stays unwritten on failure, so callers must test the status before they read it.
    if (status != EFI_SUCCESS) return status;
    *summary = summarise(info);
    boot_services()->FreePool(info);
    return EFI_SUCCESS;
}

// The console's device when its current mode is usable, else the first device with a usable
// current mode, else null.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_device(const EFI_GUID* protocol, EFI_HANDLE* handles,
                                            uint32_t count) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* first_usable = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        void* interface = nullptr;
        // A handle that does not yield the protocol is passed over, not treated as a failure of
        // the whole search.
        if (boot_services()->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS)
            continue;
        auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
        if (!usable(gop->Mode->Info->PixelFormat)) continue;
        // Only the presence of the console protocol on the same handle matters; the pointer itself
        // is not used.
        void* console = nullptr;
        if (boot_services()->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &console) ==
            EFI_SUCCESS)
            return gop;
        // The loop goes on after this, because a later handle may still prove to be the console's.
        if (!first_usable) first_usable = gop;
    }
    return first_usable;
}

uint32_t choose_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t wanted) {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    // The current mode needs neither the range check nor a query. In configure_framebuffer,
    // getting the current number back also means that SetMode is not called.
    if (wanted == mode->Mode) return wanted;
    // Mode numbers run from 0 to MaxMode - 1: with a MaxMode of 4, a request for 3 goes on to the
    // query and 4 is refused.
    if (wanted >= mode->MaxMode) {
        stub_log(STUB_ERROR "ERROR: Requested mode is invalid\n");
        return mode->Mode;
    }
    mode_summary summary;
    if (query_mode(gop, wanted, &summary) != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Couldn't get mode information\n");
        return mode->Mode;
    }
    if (!usable(summary.pixel_format)) {
        stub_log(STUB_ERROR "ERROR: Invalid PixelFormat\n");
        return mode->Mode;
    }
    return wanted;
}

// Width and height must be equal, while format -1 and depth 0 match anything. A request for
// 1024x768 with format -1 and depth 32 accepts both the rgb and the bgr mode of that size, as both
// count as 32 bits deep.
bool matches(const mode_summary& m, const framebuffer_settings& request) {
    return m.width == request.mode_or_width && m.height == request.height &&
           (request.pixel_format < 0 || request.pixel_format == m.pixel_format) &&
           (request.depth == 0 || request.depth == m.depth);
}

uint32_t choose_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const framebuffer_settings& request) {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    uint32_t current = mode->Mode;
    // Testing the current mode first avoids a needless mode switch when several modes fit. Its
    // format needs no check, because choose_device returns only devices whose current mode is
    // usable.
    if (matches(summarise(mode->Info), request)) return current;
    for (uint32_t i = 0; i < mode->MaxMode; ++i) {
        mode_summary summary;
        // The current mode has already been tested, and a mode that cannot be queried has no
        // summary to compare.
        if (i == current || query_mode(gop, i, &summary) != EFI_SUCCESS) continue;
        if (usable(summary.pixel_format) && matches(summary, request)) return i;
    }
    stub_log(STUB_ERROR "ERROR: Couldn't find requested mode\n");
    return current;
}

// The largest area wins, then the greater depth; a full tie keeps the earlier mode, the current
// one first.
uint32_t choose_largest(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    uint32_t current = mode->Mode;
    // The search starts from the current mode, so that one stays when nothing better turns up.
    mode_summary best = summarise(mode->Info);
    uint32_t best_mode = current;
    uint32_t best_area = best.width * best.height;
    for (uint32_t i = 0; i < mode->MaxMode; ++i) {
        mode_summary summary;
        if (i == current || query_mode(gop, i, &summary) != EFI_SUCCESS) continue;
        if (!usable(summary.pixel_format)) continue;
        uint32_t area = summary.width * summary.height;
        if (area < best_area) continue;
        // The area is at least the best one here, so depth decides only between equal areas. From
        // 1024x768 at 24 bits (786432 pixels), a 1024x768 mode at 32 bits wins by depth, and
        // 1280x720 at 16 bits (921600 pixels) wins by area alone.
        if (summary.depth > best.depth || area > best_area) {
            best = summary;
            best_mode = i;
            best_area = area;
        }
    }
    return best_mode;
}

// The names lie in one string and the switch gives offsets into it: a table of pointers to names
// would hold link-time addresses, and the stub runs unrelocated.
constexpr char pixel_format_names[] = "\0rgb\0bgr\0blt\0xxx";

// Each offset points just past a NUL: "rgb" starts at 1, "bgr" at 5, "blt" at 9 and "xxx" at 13,
// while 0 is itself a NUL and so gives an empty name. A change to the string must be carried over
// to these offsets.
const char* pixel_format_name(int32_t pixel_format) {
    uint32_t offset;
    switch (pixel_format) {
    case PixelRedGreenBlueReserved8BitPerColor:
        offset = 1;
        break;
    case PixelBlueGreenRedReserved8BitPerColor:
        offset = 5;
        break;
    case PixelBitMask:
        offset = 0; // the depth follows instead
        break;
    case PixelBltOnly:
        offset = 9;
        break;
    default:
        offset = 13;
        break;
    }
    return pixel_format_names + offset;
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    stub_log("Available graphics modes are 0-%u\n", mode->MaxMode - 1);
    console_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (uint32_t i = 0; i < mode->MaxMode; ++i) {
        mode_summary summary;
        // Modes that cannot be queried are left out, so the printed numbers may have gaps; each
        // number is still the one to request.
        if (query_mode(gop, i, &summary) != EFI_SUCCESS) continue;
        // Only bit-mask modes show their depth: "%.0hhu" prints 0 as nothing.
        unsigned depth = summary.pixel_format == PixelBitMask ? summary.depth : 0;
        // A current rgb mode 2 prints as "Mode   2 * : Resolution 1024x768-rgb"; for a 16-bit mask
        // mode the name is empty and the line ends in "1024x768-16".
        stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", i, i == mode->Mode ? '*' : ' ',
                 usable(summary.pixel_format) ? ' ' : '-', summary.width, summary.height,
                 pixel_format_name(summary.pixel_format), depth);
    }
    console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    EFI_INPUT_KEY key;
    EFI_STATUS status = wait_for_key_or_timeout(KEY_WAIT_MICROSECONDS, &key);
    // A timeout is a normal end of the wait. Other failures, such as a missing ConIn, return
    // without having waited the full time, so the Stall keeps the list readable.
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        stub_log(STUB_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        boot_services()->Stall(KEY_WAIT_MICROSECONDS);
    }
}

// The mode number that the request asks for, or the current one.
uint32_t choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const framebuffer_settings& request) {
    switch (request.kind) {
    case FRAMEBUFFER_MODE_NUMBER:
        return choose_mode_number(gop, request.mode_or_width);
    case FRAMEBUFFER_RESOLUTION:
        return choose_resolution(gop, request);
    case FRAMEBUFFER_AUTO:
        return choose_largest(gop);
    // Listing changes nothing: once the wait is over, boot continues in the current mode.
    case FRAMEBUFFER_LIST:
        list_modes(gop);
        return gop->Mode->Mode;
    default:
        return gop->Mode->Mode;
    }
}

// Expects a zero-filled record and a mode structure read after any SetMode call.
void fill_record(framebuffer_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
    record->tag = FRAMEBUFFER_RECORD_TAG;
    record->width = static_cast<uint16_t>(info->HorizontalResolution);
    record->height = static_cast<uint16_t>(info->VerticalResolution);
    record->base_low = static_cast<uint32_t>(mode->FrameBufferBase);
    record->base_high = static_cast<uint32_t>(mode->FrameBufferBase >> 32);
    uint32_t flags = FRAMEBUFFER_FLAG_VALID;
    // The flag tells the reader that base_low alone is not the address. A base of 0x4000000000
    // gives base_low 0, base_high 0x40 and flags 3.
    if (record->base_high != 0) flags |= FRAMEBUFFER_FLAG_BASE_ABOVE_4G;
    record->constant_one = 1;

    uint16_t bits_per_pixel;
    uint16_t line_length;
    if (info->PixelFormat == PixelBitMask) {
        const EFI_PIXEL_BITMASK& masks = info->PixelInformation;
        mask_position_and_width(masks.RedMask, &record->red_position, &record->red_size);
        mask_position_and_width(masks.GreenMask, &record->green_position, &record->green_size);
        mask_position_and_width(masks.BlueMask, &record->blue_position, &record->blue_size);
        mask_position_and_width(masks.ReservedMask, &record->reserved_position,
                                &record->reserved_size);
        // For masks 0xF800, 0x07E0, 0x001F and 0 the sizes are 5, 6, 5 and 0, so a pixel takes 16
        // bits.
        bits_per_pixel = static_cast<uint16_t>(record->red_size + record->green_size +
                                               record->blue_size + record->reserved_size);
        // Lines may be padded, so the length comes from PixelsPerScanLine, not from the visible
        // width: 1024 pixels of 16 bits make 2048 bytes.
        line_length = static_cast<uint16_t>((info->PixelsPerScanLine * bits_per_pixel) >> 3);
    } else {
        // Every usable format but the bit-mask one is laid out as 8-bit colours; red and blue
        // swap places for every format but red-green-blue.
        bool rgb = info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
        record->red_size = 8;
        record->red_position = rgb ? 0 : 16;
        record->green_size = 8;
        record->green_position = 8;
        record->blue_size = 8;
        record->blue_position = rgb ? 16 : 0;
        record->reserved_size = 8;
        record->reserved_position = 24;
        bits_per_pixel = 32;
        line_length = static_cast<uint16_t>(info->PixelsPerScanLine * 4);
    }
    record->line_length = line_length;
    record->bits_per_pixel = bits_per_pixel;
    // The widening makes the product unsigned; two uint16_t operands would be promoted to int,
    // which large values could overflow. A line length of 7680 and a height of 1080 give 8294400
    // bytes.
    record->size = uint32_t{line_length} * record->height;
    record->flags = flags;
}

} // namespace

framebuffer_record* create_framebuffer_table() {
    void* block = nullptr;
    // Runtime-services memory stays reserved after boot services end, so the kernel can still read
    // the record there.
    if (boot_services()->AllocatePool(EfiRuntimeServicesData, sizeof(framebuffer_record), &block) !=
        EFI_SUCCESS)
        return nullptr;
    // AllocatePool does not clear the memory, and the unused fields are not written later.
    memset(block, 0, sizeof(framebuffer_record));
    // The table keeps the pointer, so what fill_record writes later is visible through it without
    // a second installation.
    if (boot_services()->InstallConfigurationTable(&QUARN_FRAMEBUFFER_TABLE_GUID, block) !=
        EFI_SUCCESS) {
        boot_services()->FreePool(block);
        return nullptr;
    }
    return static_cast<framebuffer_record*>(block);
}

void remove_framebuffer_table(framebuffer_record* record) {
    if (!record) return;
    // Installing null removes the entry for this GUID. It comes before FreePool so that the table
    // never points at freed memory.
    boot_services()->InstallConfigurationTable(&QUARN_FRAMEBUFFER_TABLE_GUID, nullptr);
    boot_services()->FreePool(record);
}

EFI_STATUS configure_framebuffer(framebuffer_record* record, const EFI_GUID* protocol,
                                 uint32_t handles_size) {
    void* block = nullptr;
    EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, handles_size, &block);
    if (status != EFI_SUCCESS) return status;
    auto* handles = static_cast<EFI_HANDLE*>(block);
    // LocateHandle takes the buffer size in and hands the list size back, so handles_size is kept
    // apart as the bound.
    UINTN size = handles_size;
    status = boot_services()->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
    if (status != EFI_SUCCESS) {
        boot_services()->FreePool(block);
        return status;
    }

    // Only the handles that LocateHandle wrote: the rest of a larger buffer is not initialised,
    // and a size beyond the buffer would be no handles at all.
    if (size > handles_size) size = handles_size;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = choose_device(protocol, handles, size / sizeof(EFI_HANDLE));
    // This and the earlier returns leave the record as it was; only success fills it.
    if (!gop) {
        boot_services()->FreePool(block);
        return EFI_NOT_FOUND;
    }

    framebuffer_settings request = framebuffer_request;
    uint32_t chosen = choose_mode(gop, request);
    // A failed switch is logged but not fatal, since the record is filled from whatever mode is in
    // force afterwards.
    if (chosen != gop->Mode->Mode && gop->SetMode(gop, chosen) != EFI_SUCCESS)
        stub_log(STUB_ERROR "ERROR: Failed to set requested mode\n");

    fill_record(record, gop->Mode);
    // Only the handle list is freed; the protocol interface belongs to the firmware.
    boot_services()->FreePool(block);
    return EFI_SUCCESS;
}

uint8_t mode_pixel_depth(int32_t pixel_format, uint32_t red, uint32_t green, uint32_t blue,
                         uint32_t reserved) {
    if (pixel_format != PixelBitMask) return 32;
    uint32_t all = red | green | blue | reserved;
    // The bit-counting builtins are undefined for 0, so empty masks are answered first.
    if (all == 0) return 0;
    // Masks 0xF800, 0x07E0 and 0x001F combine to 0xFFFF, with 16 leading and no trailing zeros,
    // which gives 32 - 16 - 0 = 16.
    return static_cast<uint8_t>(32 - __builtin_clz(all) - __builtin_ctz(all));
}

void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width) {
    if (mask == 0) {
        *position = 0;
        *width = 0;
        return;
    }
    // For 0x07E0 the lowest set bit is 5 and there are 21 leading zeros, so the width is 32 - 21 -
    // 5 = 6.
    uint32_t lowest = __builtin_ctz(mask);
    *position = static_cast<uint8_t>(lowest);
    *width = static_cast<uint8_t>(32 - __builtin_clz(mask) - lowest);
}

EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = system_table->ConIn;
    if (!con_in) return EFI_UNSUPPORTED;
    EFI_EVENT timer = nullptr;
    // The event has no notify function, as it is only waited on. Once it exists, each way out must
    // close it.
    EFI_STATUS status = boot_services()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS) return status;
    // The timer counts in units of 100 ns.
    status = boot_services()->SetTimer(timer, TimerRelative, uint64_t{microseconds} * 10);
    if (status != EFI_SUCCESS) {
        boot_services()->CloseEvent(timer);
        return status;
    }
    // The order fixes the meaning of index below: 0 is the key, 1 the timer.
    EFI_EVENT events[2] = {con_in->WaitForKey, timer};
    UINTN index = 0;
    status = boot_services()->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS)
        status = index == 0 ? con_in->ReadKeyStroke(con_in, key) : EFI_TIMEOUT;
    boot_services()->CloseEvent(timer);
    return status;
}
