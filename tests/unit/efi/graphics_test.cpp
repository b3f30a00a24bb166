/*
 * Drives the framebuffer set-up against a fake firmware with fake graphics devices, and checks the
 * record it fills, the modes it queries and sets, and the console text. A test installs devices,
 * stores a request in the global `framebuffer_request`, and then calls `configure`, which makes a
 * new record and runs the code under test. `finish` must follow before the next `configure`,
 * because it checks that the record is the one block still held and then removes it. Faults are
 * injected by the running number of a firmware call, so the order of calls within a test matters.
 */
#include "efi/graphics.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/fake_firmware/fake_graphics.h"

#include <algorithm>
#include <cstring>

namespace {

using fake::graphics_mode;
using fake::graphics_output;
using fake::service;

constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;
// In microseconds, the unit of the key wait, of the stall and of the fake clock.
constexpr uint32_t TEN_SECONDS = 10000000;

const graphics_mode rgb_1024x768 = {1024, 768, PixelRedGreenBlueReserved8BitPerColor, 1024};
const graphics_mode bgr_1024x768 = {1024, 768, PixelBlueGreenRedReserved8BitPerColor, 1024};
// The last number is pixels per line, here larger than the width, so a line length derived from
// the width would differ.
const graphics_mode bgr_800x600 = {800, 600, PixelBlueGreenRedReserved8BitPerColor, 832};
const graphics_mode rgb_1920x1080 = {1920, 1080, PixelRedGreenBlueReserved8BitPerColor, 1920};
const graphics_mode blt_1280x1024 = {1280, 1024, PixelBltOnly, 1280};
const graphics_mode mask565_640x480 = {640, 480, PixelBitMask, 640, {0xF800, 0x07E0, 0x001F, 0}};
const graphics_mode mask565_1024x768 = {1024, 768, PixelBitMask, 1024, {0xF800, 0x07E0, 0x001F, 0}};

// Works on a copy, so the shared constant modes stay readable for other rows.
graphics_mode failing(graphics_mode mode) {
    mode.query_fails = true;
    return mode;
}

class graphics_test : public stub_test {
  protected:
    // The defaults of -1 and 0 mean any pixel format and any depth. The request stays in force for
    // later `configure` calls until it is replaced.
    void request(uint32_t kind, uint32_t mode_or_width = 0, uint32_t height = 0,
                 int32_t pixel_format = -1, uint8_t depth = 0) {
        framebuffer_request = {kind, mode_or_width, height, pixel_format, depth};
    }

    // As the main road does it: the size of the handle list from a probe, then a new record.
    EFI_STATUS configure() {
        // With a null buffer the firmware only reports the bytes it needs, so EFI_BUFFER_TOO_SMALL
        // is the expected answer here.
        UINTN size = 0;
        EXPECT_EQ(fw.locate_handle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &size, nullptr),
                  EFI_BUFFER_TOO_SMALL);
        // This is the first pool allocation of a run; the handle buffer inside
        // `configure_framebuffer` is the second. Tests that fail an allocation by number rely on
        // that order.
        record = create_framebuffer_table();
        EXPECT_NE(record, nullptr);
        // Drops earlier text, so that `printed` returns only what this run wrote.
        fw.clear_output();
        return configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
    }

    // Only the installed record may still be held; once it is removed, nothing is.
    void finish() {
        // A leaked handle buffer or mode information block would show here as a second held block.
        // The fatal assertion also guards the access to `held[0]` below.
        std::vector<fake::held_block> held = fw.pool_blocks();
        ASSERT_EQ(held.size(), 1u) << fw.leaks();
        EXPECT_EQ(held[0].address, reinterpret_cast<uintptr_t>(record));
        EXPECT_EQ(held[0].size, 64u);
        EXPECT_EQ(held[0].type, EfiRuntimeServicesData);
        EXPECT_EQ(fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), record);
        remove_framebuffer_table(record);
        EXPECT_EQ(fw.leaks(), "");
        EXPECT_EQ(fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), nullptr);
        // The removal freed the block, so the pointer must not be used again.
        record = nullptr;
    }

    // The console's text with every CR LF as LF.
    std::string printed() const {
        // Only a CR directly before an LF is dropped; a stray CR stays in the text and makes a
        // comparison fail.
        std::string text = fw.output_utf8();
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
        return out;
    }

    bool record_is_zero() const {
        const uint8_t zero[64] = {};
        return std::memcmp(record, zero, 64) == 0;
    }

    // Points at the block made by `create_framebuffer_table`; `finish` has it freed. It is null
    // between runs.
    framebuffer_record* record = nullptr;
};

std::string error(const std::string& text) {
    return "EFI stub: ERROR: " + text + "\n";
}

TEST_F(graphics_test, the_filled_record_holds_every_field_at_its_offset) {
    graphics_mode mode = mask565_640x480;
    // Width, height and pixels per line have differing bytes, so swapped fields or a wrong byte
    // order cannot pass. The base address splits into 0x23456780 for the low half and 1 for the
    // high half.
    mode.width = 0x0312;
    mode.height = 0x0214;
    mode.pixels_per_line = 0x0340;
    graphics_output gop({mode}, 0, 0x123456780); // above 4 GiB
    gop.install(fw, true);
    ASSERT_EQ(configure(), EFI_SUCCESS);

    // 16 bits per pixel from the 5-6-5 masks; line length 0x340 * 16 / 8 = 0x680; size
    // 0x680 * 0x214 = 0xD8200; flags 1 and 2.
    // clang-format off
    const uint8_t expected[64] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70,
        0, 0, 0x12, 0x03, 0x14, 0x02, 0x10, 0x00, 0x80, 0x67, 0x45, 0x23, 0x00, 0x82, 0x0D, 0x00,
        0, 0, 0, 0, 0x80, 0x06, 5, 11, 6, 5, 5, 0, 0, 0, 0, 0,
        0, 0, 0x01, 0x00, 0, 0, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0,
    };
    // clang-format on
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64),
              std::vector<uint8_t>(expected, expected + 64));
    finish();
}

TEST_F(graphics_test, the_record_follows_the_pixel_format_and_keeps_16_bits) {
    using colours = std::vector<uint8_t>;   // size and position of red, green, blue, reserved
    using geometry = std::vector<uint32_t>; // width, height, bits per pixel, line length
    // Bits per pixel in the record is the sum of the four sizes. With masks 0x00F0F000 and 0x1 the
    // sizes are 12, 0, 1 and 0, so 13 bits, and a line of 100 pixels is 1300 / 8 = 162 bytes,
    // rounded down. The 8-bit formats use 32 bits, so 104 pixels per line give 416.
    struct row {
        graphics_mode mode;
        colours expected_colours;
        geometry expected_geometry;
    } rows[] = {
        {{100, 50, PixelRedGreenBlueReserved8BitPerColor, 104},
         {8, 0, 8, 8, 8, 16, 8, 24},
         {100, 50, 32, 416}},
        {{100, 50, PixelBlueGreenRedReserved8BitPerColor, 104},
         {8, 16, 8, 8, 8, 0, 8, 24},
         {100, 50, 32, 416}},
        // A negative format is usable and laid out as blue-green-red.
        {{100, 50, -1, 104}, {8, 16, 8, 8, 8, 0, 8, 24}, {100, 50, 32, 416}},
        // A mask's span counts the clear bits inside it; the line length is in whole bytes.
        {{100, 50, PixelBitMask, 100, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
         {10, 20, 10, 10, 10, 0, 2, 30},
         {100, 50, 32, 400}},
        {{100, 50, PixelBitMask, 100, {0x00F0F000, 0, 0x1, 0}},
         {12, 12, 0, 0, 1, 0, 0, 0},
         {100, 50, 13, 162}},
        // Width, height and line length keep their low 16 bits: 70000 * 4 = 0x445C0.
        {{70000, 65537, PixelRedGreenBlueReserved8BitPerColor, 70000},
         {8, 0, 8, 8, 8, 16, 8, 24},
         {70000 & 0xFFFF, 1, 32, 0x45C0}},
    };
    graphics_output gop({rgb_1024x768}, 0, 0x20000000);
    gop.install(fw, false);
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode.width);
        // Swaps the mode list of the device already installed, so one device serves all the rows.
        gop.set_modes({r.mode}, 0);
        ASSERT_EQ(configure(), EFI_SUCCESS);
        const framebuffer_record& f = *record;
        EXPECT_EQ(colours({f.red_size, f.red_position, f.green_size, f.green_position, f.blue_size,
                           f.blue_position, f.reserved_size, f.reserved_position}),
                  r.expected_colours);
        EXPECT_EQ(geometry({f.width, f.height, f.bits_per_pixel, f.line_length}),
                  r.expected_geometry);
        // The size comes from the fields already cut to 16 bits: in the last row it is 0x45C0 * 1,
        // not 0x445C0 * 65537.
        EXPECT_EQ(f.size, uint32_t{f.line_length} * f.height);
        EXPECT_EQ(f.flags, FRAMEBUFFER_FLAG_VALID); // below 4 GiB
        EXPECT_EQ(f.base_low, 0x20000000u);
        EXPECT_EQ(f.base_high, 0u);
        EXPECT_EQ(printed(), "");
        finish();
    }
}

// The depth is one span over all masks together, from the lowest set bit to the highest, so it can
// exceed the sum of sizes that the record stores. 0x100 with 0x80000000 covers bits 8 to 31 and
// gives 24. Masks count only for PixelBitMask; the other formats give 32 even with masks present,
// PixelBltOnly included.
TEST(graphics, depth_and_mask_spans) {
    struct row {
        int32_t pixel_format;
        uint32_t red, green, blue, reserved;
        uint8_t depth;
    } depths[] = {
        {PixelRedGreenBlueReserved8BitPerColor, 0, 0, 0, 0, 32},
        {PixelBlueGreenRedReserved8BitPerColor, 0xF800, 0, 0, 0, 32},
        {PixelBltOnly, 0xF800, 0x07E0, 0x001F, 0, 32},
        {-1, 0, 0, 0, 0, 32},
        {PixelBitMask, 0xF800, 0x07E0, 0x001F, 0, 16},
        {PixelBitMask, 0, 0, 0, 0, 0},
        {PixelBitMask, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 32},
        {PixelBitMask, 0, 0x100, 0, 0x80000000, 24}, // bits 8 to 31, gaps included
        {PixelBitMask, 0, 0, 0x10, 0, 1},
    };
    for (const row& r : depths)
        EXPECT_EQ(mode_pixel_depth(r.pixel_format, r.red, r.green, r.blue, r.reserved), r.depth)
            << r.pixel_format << " " << std::hex << r.red << " " << r.green << " " << r.blue << " "
            << r.reserved;

    struct span {
        uint32_t mask;
        uint8_t position, width;
    } spans[] = {
        {0, 0, 0},   {0xF800, 11, 5},     {0x07E0, 5, 6},      {0x001F, 0, 5},
        {0x1, 0, 1}, {0x80000000, 31, 1}, {0xFFFFFFFF, 0, 32}, {0x8001, 0, 16},
    };
    for (const span& s : spans) {
        // The junk values show that a mask of 0 still writes both results, as 0 and 0.
        uint8_t position = 0xAA, width = 0xAA;
        mask_position_and_width(s.mask, &position, &width);
        EXPECT_EQ(position, s.position) << std::hex << s.mask;
        EXPECT_EQ(width, s.width) << std::hex << s.mask;
    }
}

// The numbers given to `fail_call` count from the start of the test. Installation calls 1 and 2
// are the first creation and its removal, so 3 hits the next creation. That creation also made
// allocation 2, which leaves 3 for the one after. Later, installation 4 succeeds and 5 is the
// withdrawal.
TEST_F(graphics_test, the_table_is_created_zero_filled_and_removed) {
    framebuffer_record* created = create_framebuffer_table();
    ASSERT_NE(created, nullptr);
    record = created;
    EXPECT_TRUE(record_is_zero()); // the fake fills pool blocks with junk
    finish();

    // A failed installation frees the block; a failed allocation installs nothing.
    fw.fail_call(service::InstallConfigurationTable, 3, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_table(), nullptr);
    fw.fail_call(service::AllocatePool, 3, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_table(), nullptr);
    // Still 3: the creation whose allocation failed did not reach the installation.
    EXPECT_EQ(fw.calls(service::InstallConfigurationTable), 3u);
    EXPECT_EQ(fw.leaks(), "");
    EXPECT_EQ(fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), nullptr);

    // Removing null does nothing; a failed withdrawal still frees the record.
    uint32_t calls = static_cast<uint32_t>(fw.call_log().size());
    remove_framebuffer_table(nullptr);
    EXPECT_EQ(fw.call_log().size(), calls);
    record = create_framebuffer_table();
    fw.fail_call(service::InstallConfigurationTable, 5, EFI_NOT_FOUND);
    uint32_t freed = fw.calls(service::FreePool);
    remove_framebuffer_table(record);
    EXPECT_EQ(fw.calls(service::FreePool), freed + 1);
    EXPECT_EQ(fw.leaks(), "");
    EXPECT_EQ(printed(), "");
}

// Devices are examined in the order of installation, and the different widths tell which one was
// chosen: 1024 for the console, 800 for `first`, 1920 for `second`. A console device counts only
// if its current mode is usable; otherwise the earliest usable device is taken.
TEST_F(graphics_test, the_console_device_wins_over_earlier_usable_ones) {
    graphics_output blt_console({blt_1280x1024}, 0);
    graphics_output first({bgr_800x600}, 0);
    graphics_output second({rgb_1920x1080}, 0);
    graphics_output console({rgb_1024x768}, 0);
    blt_console.install(fw, true); // never chosen: its current mode is unusable
    fw.add_handle();               // a handle without the protocol is not in the list
    first.install(fw, false);
    second.install(fw, false);
    console.install(fw, true);
    ASSERT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(record->width, 1024);
    finish();

    // Without a usable console device, the first usable device.
    console.set_modes({blt_1280x1024}, 0);
    ASSERT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(record->width, 800);
    finish();

    // A device whose protocol cannot be opened is passed over.
    uint32_t opened = fw.calls(service::HandleProtocol);
    // `blt_console` comes first in the list and takes one call, so the second belongs to `first`,
    // and the choice moves on to `second`.
    fw.fail_call(service::HandleProtocol, opened + 2, EFI_UNSUPPORTED); // the first usable one
    ASSERT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(record->width, 1920);
    finish();
}

TEST_F(graphics_test, only_the_handles_that_locate_handle_wrote_are_opened) {
    graphics_output blt({blt_1280x1024}, 0);
    blt.install(fw, false);
    // A buffer larger than the list: the slots after it hold the pool's junk.
    record = create_framebuffer_table();
    // 15 bytes hold three 4-byte handles and 3 bytes over, but the firmware writes just one
    // handle. The count must come from the size it reports back, or junk would be opened as a
    // handle.
    EXPECT_EQ(configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 3 * 4 + 3),
              EFI_NOT_FOUND);
    EXPECT_EQ(fw.calls(service::HandleProtocol), 1u);
    finish();
}

// A firmware that reports more handles than the buffer it filled holds: only the buffer is read.
TEST_F(graphics_test, a_handle_list_larger_than_its_buffer_is_read_to_the_buffer_end) {
    graphics_output blt({blt_1280x1024}, 0);
    blt.install(fw, false);
    // A lambda without captures converts to the plain function pointer of the services table,
    // which is why it reaches the fake through `current()`. The size is falsified only when a
    // buffer is given: 0x1000 bytes would mean 1024 handles, while the caller below gives room for
    // one.
    fw.system_table()->BootServices->LocateHandle = [](EFI_LOCATE_SEARCH_TYPE type,
                                                       const EFI_GUID* guid, void*, UINTN* size,
                                                       EFI_HANDLE* buffer) {
        EFI_STATUS status = fake::firmware::current().locate_handle(type, guid, size, buffer);
        if (buffer) *size = 0x1000;
        return status;
    };
    record = create_framebuffer_table();
    EXPECT_EQ(configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 4), EFI_NOT_FOUND);
    EXPECT_EQ(fw.calls(service::HandleProtocol), 1u);
    finish();
}

TEST_F(graphics_test, without_a_usable_device_the_record_stays_empty) {
    graphics_output blt({blt_1280x1024}, 0);
    // Format 4 lies just past PixelBltOnly, so the device is present but cannot be used.
    graphics_output unknown({{640, 480, 4, 640}}, 0);
    blt.install(fw, true);
    unknown.install(fw, false);
    EXPECT_EQ(configure(), EFI_NOT_FOUND);
    // The empty record stays installed; `finish` below still expects to find it in the
    // configuration table.
    EXPECT_TRUE(record_is_zero());
    EXPECT_EQ(printed(), "");
    finish();
}

TEST_F(graphics_test, failures_to_read_the_handle_list_are_returned) {
    graphics_output gop({rgb_1024x768}, 0);
    gop.install(fw, true);

    fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES); // the handle buffer
    EXPECT_EQ(configure(), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(record_is_zero());
    finish();

    // A handle that appeared since the probe: the list no longer fits.
    UINTN size = 0;
    // The size is taken while one device exists, so it is too small by one handle after `late` is
    // installed.
    fw.locate_handle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &size, nullptr);
    graphics_output late({rgb_1920x1080}, 0);
    late.install(fw, false);
    record = create_framebuffer_table();
    EXPECT_EQ(configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(record_is_zero());
    // The error came back before any mode of a device was looked at.
    EXPECT_TRUE(gop.queries().empty());
    finish();
}

TEST_F(graphics_test, without_a_request_the_current_mode_stays) {
    graphics_output gop({rgb_1920x1080, bgr_800x600}, 1);
    gop.install(fw, true);
    // None of these values is a known request kind. Each must leave mode 1 in place, without a
    // query, a switch or a message.
    for (uint32_t kind : {0u, 5u, 0xFFFFFFFFu}) {
        request(kind, 0, 0);
        ASSERT_EQ(configure(), EFI_SUCCESS);
        EXPECT_EQ(record->width, 800);
        EXPECT_TRUE(gop.queries().empty());
        EXPECT_TRUE(gop.set_mode_calls().empty());
        EXPECT_EQ(printed(), "");
        finish();
    }
}

TEST_F(graphics_test, a_mode_number_is_checked_before_it_is_set) {
    // The checks run in a fixed order: the current mode needs nothing, a number at or above the
    // mode count of 5 is refused without a query, then the query must succeed and the format must
    // be usable before the mode is set. Every refusal still ends in EFI_SUCCESS, with the record
    // describing the current mode, 800 wide.
    struct row {
        uint32_t number;
        std::vector<uint32_t> queries, sets;
        std::string message;
        uint16_t width;
    } rows[] = {
        {1, {}, {}, "", 800}, // the current mode: neither queried nor set
        {0, {0}, {0}, "", 1920},
        {4, {4}, {4}, "", 640}, // a negative format can be chosen
        {5, {}, {}, error("Requested mode is invalid"), 800},
        {0xFFFFFFFF, {}, {}, error("Requested mode is invalid"), 800},
        {2, {2}, {}, error("Couldn't get mode information"), 800},
        {3, {3}, {}, error("Invalid PixelFormat"), 800},
    };
    graphics_output gop({rgb_1024x768}, 0);
    gop.install(fw, true);
    for (const row& r : rows) {
        SCOPED_TRACE(r.number);
        // The exact comparisons of queries and switches below need the device's logs to start
        // empty for each row.
        gop.set_modes(
            {rgb_1920x1080, bgr_800x600, failing(rgb_1024x768), blt_1280x1024, {640, 480, -1, 640}},
            1);
        request(FRAMEBUFFER_MODE_NUMBER, r.number);
        ASSERT_EQ(configure(), EFI_SUCCESS);
        EXPECT_EQ(gop.queries(), r.queries);
        EXPECT_EQ(gop.set_mode_calls(), r.sets);
        EXPECT_EQ(printed(), r.message);
        EXPECT_EQ(record->width, r.width);
        finish();
    }
}

TEST_F(graphics_test, a_resolution_picks_the_current_or_the_first_matching_mode) {
    const std::vector<graphics_mode> modes = {
        failing(bgr_1024x768), blt_1280x1024,    {1280, 1024, PixelBitMask, 1280, {0xFF, 0, 0, 0}},
        bgr_1024x768,          mask565_1024x768, rgb_1024x768,
        rgb_1920x1080,
    };
    // `current` and `chosen` are indexes into `modes`. Format and depth must both match: bgr with
    // depth 16 finds nothing, since the bgr mode has 32 bits and the 16-bit mode is a bit-mask
    // one. 1280x1024 with depth 32 finds nothing either: mode 1 would have that depth, but it is
    // PixelBltOnly and must be skipped, and mode 2 has depth 8.
    struct row {
        uint32_t current;
        uint32_t width, height;
        int32_t pixel_format;
        uint8_t depth;
        uint32_t chosen;
        std::string message;
    } rows[] = {
        {6, 1024, 768, -1, 0, 3, ""},  // resolution alone; a failing QueryMode is passed over
        {5, 1024, 768, -1, 0, 5, ""},  // the current mode matches: it stays
        {6, 1024, 768, 0, 0, 5, ""},   // rgb
        {6, 1024, 768, 1, 32, 3, ""},  // bgr of depth 32
        {6, 1024, 768, -1, 16, 4, ""}, // the bit-mask mode's depth
        {6, 1024, 768, 1, 16, 6, error("Couldn't find requested mode")},
        {6, 1280, 1024, -1, 8, 2, ""}, // the unusable mode of that size is passed over
        {6, 1280, 1024, -1, 32, 6, error("Couldn't find requested mode")},
        {6, 1920, 1080, -1, 0, 6, ""},
    };
    graphics_output gop({rgb_1024x768}, 0);
    gop.install(fw, true);
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " format "
                                        << r.pixel_format << " depth " << +r.depth);
        gop.set_modes(modes, r.current);
        request(FRAMEBUFFER_RESOLUTION, r.width, r.height, r.pixel_format, r.depth);
        ASSERT_EQ(configure(), EFI_SUCCESS);
        EXPECT_EQ(gop.current_mode(), r.chosen);
        // A switch is expected only when the choice differs from the current mode, and then
        // exactly once.
        EXPECT_EQ(gop.set_mode_calls(),
                  r.chosen == r.current ? std::vector<uint32_t>{} : std::vector{r.chosen});
        EXPECT_EQ(printed(), r.message);
        if (r.chosen == r.current) // the current mode is read from Info, not queried
            EXPECT_EQ(std::count(gop.queries().begin(), gop.queries().end(), r.current), 0);
        finish();
    }
}

TEST_F(graphics_test, auto_picks_the_largest_area_then_the_greatest_depth) {
    // The mask 0xFF gives a depth of 8, below every other usable mode here, so these modes can win
    // by area alone.
    const graphics_mode mask_1920x1080 = {1920, 1080, PixelBitMask, 1920, {0xFF, 0, 0, 0}};
    const graphics_mode mask_4000x4000 = {4000, 4000, PixelBitMask, 4000, {0xFF, 0, 0, 0}};
    // Area is width times height: 1920 * 1080 = 2073600 beats 1024 * 768 = 786432 whatever the
    // depth. Depth decides only between equal areas, as with 16 against 32 bits at 1024x768. A
    // full tie keeps the current mode, or else the lower number.
    struct row {
        std::vector<graphics_mode> modes;
        uint32_t current, chosen;
    } rows[] = {
        // Same area and depth as the current mode: the current mode stays.
        {{rgb_1024x768, bgr_1024x768}, 1, 1},
        {{bgr_1024x768, rgb_1024x768, bgr_800x600}, 0, 0},
        // A larger area wins even with a lower depth.
        {{bgr_1024x768, mask_1920x1080}, 0, 1},
        // At equal area the greater depth wins, and the earlier of two equal modes.
        {{mask565_1024x768, bgr_1024x768, rgb_1024x768}, 0, 1},
        // Unusable and unreadable modes are passed over, however large.
        {{bgr_800x600, blt_1280x1024, failing(rgb_1920x1080), {4000, 4000, 7, 4000}, rgb_1024x768},
         0,
         4},
        {{mask_4000x4000, rgb_1920x1080}, 1, 0},
    };
    graphics_output gop({rgb_1024x768}, 0);
    gop.install(fw, true);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(i);
        gop.set_modes(r.modes, r.current);
        request(FRAMEBUFFER_AUTO);
        ASSERT_EQ(configure(), EFI_SUCCESS);
        EXPECT_EQ(gop.current_mode(), r.chosen);
        EXPECT_EQ(record->width, r.modes[r.chosen].width);
        EXPECT_EQ(printed(), "");
        finish();
    }
}

TEST_F(graphics_test, a_failed_mode_switch_leaves_the_record_to_the_mode_then_current) {
    graphics_output gop({rgb_1024x768}, 0);
    gop.install(fw, true);
    // With `switched` true the fake reports the error although the mode has changed. The record
    // must therefore be filled from the device's state after the attempt, not from the mode before
    // it or the one requested.
    for (bool switched : {false, true}) {
        gop.set_modes({rgb_1024x768, bgr_800x600}, 0);
        gop.fail_set_mode(EFI_DEVICE_ERROR, switched);
        request(FRAMEBUFFER_MODE_NUMBER, 1);
        ASSERT_EQ(configure(), EFI_SUCCESS);
        EXPECT_EQ(gop.set_mode_calls(), std::vector<uint32_t>{1});
        EXPECT_EQ(printed(), error("Failed to set requested mode"));
        EXPECT_EQ(record->width, switched ? 800 : 1024);
        // Blue starts at bit 16 in the rgb mode and at bit 0 in the bgr mode, so the layout is
        // shown to follow the mode as well as the width.
        EXPECT_EQ(record->blue_position, switched ? 0 : 16);
        finish();
    }
}

const std::vector<graphics_mode> listed_modes = {
    rgb_1024x768,           bgr_800x600,        mask565_640x480,        blt_1280x1024,
    failing(rgb_1920x1080), {320, 200, 4, 320}, {1920, 1080, -5, 1920},
};

// The first line gives the full range 0-6, but mode 4 has no line because its query fails. A
// bit-mask mode shows its depth, here 16, in place of a format name. Formats 4 and -5 both print
// xxx, yet only 4 is marked unusable, since a negative format can be used.
const std::string mode_list = "Available graphics modes are 0-6\n"
                              "  * = current mode\n"
                              "  - = unusable mode\n"
                              "Mode   0   : Resolution 1024x768-rgb\n"
                              "Mode   1 * : Resolution 800x600-bgr\n"
                              "Mode   2   : Resolution 640x480-16\n"
                              "Mode   3  -: Resolution 1280x1024-blt\n"
                              "Mode   5  -: Resolution 320x200-xxx\n"
                              "Mode   6   : Resolution 1920x1080-xxx\n"
                              "\n"
                              "Press any key to continue (or wait 10 seconds)\n";

TEST_F(graphics_test, the_list_shows_every_readable_mode_and_waits_for_a_key) {
    graphics_output gop(listed_modes, 1);
    gop.install(fw, true);
    request(FRAMEBUFFER_LIST);
    // The key arrives 2500000 microseconds into the wait, well before the ten seconds are over.
    fw.queue_key({0, u'q'}, 2500000);
    ASSERT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(printed(), mode_list);
    EXPECT_EQ(fw.now_microseconds(), 2500000u); // the key ends the wait at once
    EXPECT_EQ(fw.calls(service::ReadKeyStroke), 1u);
    EXPECT_TRUE(fw.stalls().empty());
    EXPECT_TRUE(gop.set_mode_calls().empty());
    EXPECT_EQ(record->width, 800);
    // Every mode queried once, and each block given back (finish checks the pool).
    EXPECT_EQ(gop.queries(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    finish();
}

TEST_F(graphics_test, the_list_pause_ends_after_ten_seconds_or_stalls_without_input) {
    graphics_output gop(listed_modes, 1);
    gop.install(fw, true);
    request(FRAMEBUFFER_LIST);
    ASSERT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(printed(), mode_list);
    EXPECT_EQ(fw.now_microseconds(), TEN_SECONDS);
    // The timer ended the wait, so no key was there to read.
    EXPECT_EQ(fw.calls(service::ReadKeyStroke), 0u);
    EXPECT_TRUE(fw.stalls().empty());
    finish();

    // Without console input there is no key event to wait for, so the pause falls back on one
    // stall of the full ten seconds, after an error message.
    fw.remove_console_input();
    ASSERT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(printed(), mode_list + error("Unable to read key, continuing in 10 seconds"));
    EXPECT_EQ(fw.stalls(), std::vector<UINTN>{TEN_SECONDS});
    // The clock runs on from the first pass, so the two pauses add up to twenty seconds.
    EXPECT_EQ(fw.now_microseconds(), 2 * uint64_t{TEN_SECONDS});
    finish();
}

TEST_F(graphics_test, the_key_wait_reports_each_way_it_ends) {
    EFI_INPUT_KEY key = {};
    fw.queue_key({0x17, 0}, 3000000);
    EXPECT_EQ(wait_for_key_or_timeout(TEN_SECONDS, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, 0x17);
    EXPECT_EQ(fw.now_microseconds(), 3000000u);

    // The timer counts 100 ns units in 64 bits: the longest wait does not wrap.
    EXPECT_EQ(wait_for_key_or_timeout(0xFFFFFFFF, &key), EFI_TIMEOUT);
    // In 100 ns units this wait is 4294967295 * 10, which would not fit in 32 bits. The sum starts
    // from the 3000000 already on the clock.
    EXPECT_EQ(fw.now_microseconds(), uint64_t{3000000} + 0xFFFFFFFF);
    EXPECT_EQ(fw.leaks(), "");

    // Each row makes one step of the wait fail and expects that step's own status back. If
    // creating the event fails, there is nothing to close; from SetTimer on, the event exists and
    // must be closed exactly once.
    struct row {
        service s;
        EFI_STATUS status;
        uint32_t close_events;
    } faults[] = {
        {service::CreateEvent, EFI_OUT_OF_RESOURCES, 0},
        {service::SetTimer, EFI_INVALID_PARAMETER, 1},
        {service::WaitForEvent, EFI_UNSUPPORTED, 1},
        {service::ReadKeyStroke, EFI_DEVICE_ERROR, 1},
    };
    for (const row& r : faults) {
        SCOPED_TRACE(fake::service_name(r.s));
        fw.clear_faults();
        // One more than the calls made so far, so the very next call of that service fails.
        fw.fail_call(r.s, fw.calls(r.s) + 1, r.status);
        // A key that is ready at once lets the wait get as far as ReadKeyStroke, which the last
        // row needs.
        fw.queue_key({0, u'k'}, 0);
        uint32_t closed = fw.calls(service::CloseEvent);
        EXPECT_EQ(wait_for_key_or_timeout(TEN_SECONDS, &key), r.status);
        EXPECT_EQ(fw.calls(service::CloseEvent) - closed, r.close_events);
        EXPECT_EQ(fw.leaks(), "");
    }

    fw.remove_console_input();
    uint32_t calls = static_cast<uint32_t>(fw.call_log().size());
    EXPECT_EQ(wait_for_key_or_timeout(TEN_SECONDS, &key), EFI_UNSUPPORTED);
    // Missing console input is noticed before any firmware call, so no event is created that would
    // need closing.
    EXPECT_EQ(fw.call_log().size(), calls);
}

} // namespace
