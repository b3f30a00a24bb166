/*
 * Tests how the stub claims memory for the kernel, against a fake firmware and a log of its page
 * calls. The first half lays out a memory map, calls place_kernel_image and checks the four
 * outputs, the page calls, the printed text and what stays held. The second half copies an image
 * with move_image_to_allocation, which tries a preferred address and then a first fit. The
 * fixture's firmware lives for a whole test, so rows share its call counts and have to give back
 * what they claim; the fixture's destructor looks for leaks.
 */
#include "efi/kernel_placement.h"
#include "efi/memory.h"
#include "tests/unit/efi/kernel_size_double.h"
#include "tests/unit/efi/page_calls.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/efi/top_of_memory.h"

#include <cstdio>
#include <cstring>

namespace {

using fake::service;

constexpr uint64_t RAM = fake::DEFAULT_RAM_START;
constexpr uint64_t MIB = 0x100000;
constexpr uint32_t BOUNDARY = RAM + 4 * MIB; // a 2 MiB boundary
constexpr uint32_t RESERVE_SIZE = 0x2000000;
// 34 MiB, or 8704 pages: the 32 MiB reservation plus 2 MiB of slack, so that a suitable start lies
// in the block wherever it begins.
constexpr uint64_t BLOCK_PAGES = 0x2200000 / 4096;

class kernel_placement_test : public stub_test {
  protected:
    ~kernel_placement_test() override { EXPECT_EQ(fw.leaks(), ""); }

    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;

    // The first conventional region of the map starts at `start` and holds the 34 MiB block;
    // the map buffer comes from a region further up.
    void set_map_from(uint64_t start, uint64_t pages = BLOCK_PAGES + 0x100) {
        // Firmware memory lies at RAM, so the search cannot settle there. The last region is 1
        // MiB, far too small for the block, so the middle one decides whether it fits.
        fw.set_memory_map({{EfiRuntimeServicesData, RAM, 0x10},
                           {EfiConventionalMemory, start, pages},
                           {EfiConventionalMemory, RAM + 192 * MIB, 0x100}});
    }

    struct placement {
        uint32_t run_address = 0xEEEEEEEE, image_size = 0xEEEEEEEE;
        uint32_t reserve_addr = 0xEEEEEEEE, reserve_size = 0xEEEEEEEE;
        EFI_STATUS place() {
            return place_kernel_image(&run_address, &image_size, &reserve_addr, &reserve_size);
        }
        bool untouched() const {
            return run_address == 0xEEEEEEEE && image_size == 0xEEEEEEEE &&
                   reserve_addr == 0xEEEEEEEE && reserve_size == 0xEEEEEEEE;
        }
    };

    // What the start gives back after a later failure: nothing for the image, the reservation.
    void release(const placement& p) {
        // image_size is 0 after a success, so this releases nothing. The image lies inside the
        // reservation, and the next call frees those pages once.
        release_pages(p.image_size, p.run_address);
        release_pages(p.reserve_size, p.reserve_addr);
    }
};

TEST_F(kernel_placement_test, the_reservation_lies_beside_a_2_mib_boundary_and_the_rest_goes_back) {
    // The reservation starts 0x3000 past a 2 MiB boundary and the kernel runs 0x8000 past it. A
    // block that starts up to 0x3000 past a boundary can use that boundary, because the pages
    // below the reservation need not be held; from 0x4000 on the next one is taken. For offset
    // 0x4000 the reservation is at BOUNDARY + 0x203000, so the head is 0x1FF000 bytes or 511
    // pages, which leaves 1 page of tail.
    struct row {
        uint32_t offset; // of the block past the boundary
        uint32_t kernel_base;
        uint32_t head_pages; // 0: no head call
        uint32_t tail_pages;
        const char* info; // the level-6 message as printed, if any
    } rows[] = {
        {0, BOUNDARY, 3, 509, nullptr},
        {0x1000, BOUNDARY, 2, 510, nullptr}, // the boundary's first page was never claimed
        {0x3000, BOUNDARY, 0, 512, nullptr},
        {0x4000, BOUNDARY + 2 * MIB, 511, 1,
         "Free memory starts at 0x80404000, setting kernel_base to 0x80600000\r\n"},
        {0x1FF000, BOUNDARY + 2 * MIB, 4, 508,
         "Free memory starts at 0x805ff000, setting kernel_base to 0x80600000\r\n"},
    };
    log_level = 10;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "block at 0x" << r.offset << " past");
        uint32_t alloc = BOUNDARY + r.offset;
        uint32_t reserve = r.kernel_base + 0x3000;
        set_map_from(alloc);
        fw.clear_output();
        page_calls log(fw);

        placement p;
        ASSERT_EQ(p.place(), EFI_SUCCESS);
        EXPECT_EQ(p.run_address, r.kernel_base + 0x8000);
        EXPECT_EQ(p.image_size, 0u);
        EXPECT_EQ(p.reserve_addr, reserve);
        EXPECT_EQ(p.reserve_size, RESERVE_SIZE);

        // The block, taken at the first fit, then its head and tail given back, in this order.
        std::vector<page_call> calls = log.all();
        ASSERT_EQ(calls.size(), r.head_pages ? 3u : 2u);
        EXPECT_EQ(calls[0].s, service::AllocatePages);
        EXPECT_EQ(calls[0].type, AllocateAddress);
        EXPECT_EQ(calls[0].address, alloc);
        EXPECT_EQ(calls[0].pages, BLOCK_PAGES);
        if (r.head_pages) {
            EXPECT_EQ(calls[1].s, service::FreePages);
            EXPECT_EQ(calls[1].address, alloc);
            EXPECT_EQ(calls[1].pages, r.head_pages);
        }
        const page_call& tail = calls.back();
        EXPECT_EQ(tail.s, service::FreePages);
        EXPECT_EQ(tail.address, reserve + RESERVE_SIZE);
        EXPECT_EQ(tail.pages, r.tail_pages);
        EXPECT_EQ(r.head_pages + r.tail_pages, 512u);

        // Exactly the reservation stays held.
        ASSERT_EQ(fw.page_blocks().size(), 1u);
        EXPECT_EQ(fw.page_blocks()[0].address, reserve);
        EXPECT_EQ(fw.page_blocks()[0].size, RESERVE_SIZE);
        EXPECT_EQ(fw.page_blocks()[0].type, EfiLoaderData);
        EXPECT_TRUE(fw.pool_blocks().empty());

        char debug[100];
        snprintf(debug, sizeof debug,
                 "EFI stub: DEBUG: image addr == 0x%x, reserve_addr == 0x%x\r\n",
                 r.kernel_base + 0x8000, reserve);
        // The info line appears in the rows where the base moved up to the next boundary, and it
        // comes before the debug line.
        EXPECT_EQ(fw.output_utf8(), (r.info ? std::string("EFI stub: ") + r.info : "") + debug);
        release(p);
    }
}

TEST_F(kernel_placement_test, the_debug_line_waits_for_the_debug_level) {
    // Starting 0x4000 past the boundary forces the move to the next one, and with it the info
    // line; the level the test starts with holds back the debug line alone.
    set_map_from(BOUNDARY + 0x4000);
    placement p;
    ASSERT_EQ(p.place(), EFI_SUCCESS);
    EXPECT_EQ(fw.output_utf8(), "EFI stub: Free memory starts at 0x80404000, setting kernel_base "
                                "to 0x80600000\r\n");
    release(p);

    // Level 4 silences the level-6 info line too. The first placement was released, so the block
    // fits again.
    log_level = 4;
    fw.clear_output();
    ASSERT_EQ(p.place(), EFI_SUCCESS);
    EXPECT_EQ(fw.output_utf8(), "");
    release(p);
}

TEST_F(kernel_placement_test, no_room_or_a_failing_allocation_claims_nothing) {
    struct row {
        const char* what;
        std::optional<service> failing;
        uint32_t nth; // 0: every call
        // status is what the firmware answers, expected what the placement returns. Errors from
        // the pool and the map read pass through; a refused block counts as no fit, so the search
        // ends with EFI_NOT_FOUND.
        EFI_STATUS status, expected;
        uint64_t pages; // of the one region large enough, or not
    } rows[] = {
        {"no block large enough", {}, 0, 0, EFI_NOT_FOUND, BLOCK_PAGES - 1},
        {"map buffer", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         BLOCK_PAGES},
        {"map read", service::GetMemoryMap, 1, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER,
         BLOCK_PAGES},
        {"the block", service::AllocatePages, 0, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, BLOCK_PAGES},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        set_map_from(BOUNDARY, r.pages);
        fw.clear_faults();
        fw.clear_output();
        if (r.failing) {
            service s = *r.failing;
            // Faults go by a call's number since the firmware was made, so the calls of earlier
            // rows are added. 0 stands for every call and is passed on as it is.
            fw.fail_call(s, r.nth ? fw.calls(s) + r.nth : 0, r.status);
        }
        placement p;
        EXPECT_EQ(p.place(), r.expected);
        EXPECT_TRUE(p.untouched());
        EXPECT_EQ(fw.output_utf8(),
                  "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
        EXPECT_EQ(fw.leaks(), "");
    }
}

TEST_F(kernel_placement_test, a_kernel_that_the_reservation_cannot_hold_is_refused_at_once) {
    // From the run address to the reservation's end: 32 MiB less 0x5000.
    constexpr uint32_t ROOM = 0x1FFB000;
    // The verdict rests on the sum of both sizes, and a sum equal to ROOM still fits: (ROOM -
    // 0x38E8C) + 0x38E8C is placed, one byte more is refused as 0x1ffb001. In 32 bits 0xFFFFFFFF +
    // 1 would be 0 and seem to fit.
    struct row {
        uint32_t payload_size, kernel_zero_size;
        const char* needed; // as the message prints it; null: placed
    } rows[] = {
        {ROOM - 0x38E8C, 0x38E8C, nullptr},
        {ROOM - 0x38E8C, 0x38E8D, "0x1ffb001"},
        {ROOM, 0, nullptr},
        {ROOM + 1, 0, "0x1ffb001"},
        {0, ROOM + 1, "0x1ffb001"},
        // Summed in 32 bits, these would wrap to a small kernel.
        {0xFFFFFFFF, 1, "0x100000000"},
        {0xFFFFFFFF, 0xFFFFFFFF, "0x1fffffffe"},
    };
    set_map_from(BOUNDARY);
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << r.payload_size << " + " << r.kernel_zero_size);
        kernel_size_double::recorded_kernel kernel(r.payload_size, r.kernel_zero_size);
        fw.clear_output();
        size_t mark = fw.call_log().size();
        placement p;
        if (!r.needed) {
            ASSERT_EQ(p.place(), EFI_SUCCESS);
            EXPECT_EQ(p.run_address, BOUNDARY + 0x8000);
            release(p);
            continue;
        }
        EXPECT_EQ(p.place(), EFI_LOAD_ERROR);
        EXPECT_TRUE(p.untouched());
        EXPECT_EQ(fw.output_utf8(), std::string("EFI stub: ERROR: Kernel needs ") + r.needed +
                                        " bytes but only 0x1ffb000 are reserved for it; this "
                                        "image can start only from a boot loader\r\n");
        // Nothing asked of the firmware but the message.
        for (size_t i = mark; i < fw.call_log().size(); ++i)
            EXPECT_EQ(fw.call_log()[i], service::OutputString);
    }
}

TEST_F(kernel_placement_test, head_and_tail_that_cannot_be_given_back_stay_claimed) {
    struct row {
        // The block starts 0x1000 past the boundary, so its head is 2 pages and its tail 510. A
        // refused head stays held together with the 8192 pages of the reservation after it; a
        // refused tail stays held behind them. Either way the pages are contiguous and show as one
        // block.
        uint32_t failing; // which FreePages call fails
        uint32_t held_from, held_pages;
    } rows[] = {
        {1, BOUNDARY + 0x1000, 2 + 8192},   // head
        {2, BOUNDARY + 0x3000, 8192 + 510}, // tail
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.failing);
        set_map_from(BOUNDARY + 0x1000);
        fw.clear_faults();
        fw.fail_call(service::FreePages, fw.calls(service::FreePages) + r.failing, EFI_NOT_FOUND);
        placement p;
        // A failed release costs pages but not the start: the placement still succeeds and reports
        // the usual reservation.
        ASSERT_EQ(p.place(), EFI_SUCCESS);
        EXPECT_EQ(p.reserve_addr, BOUNDARY + 0x3000);
        ASSERT_EQ(fw.page_blocks().size(), 1u);
        EXPECT_EQ(fw.page_blocks()[0].address, r.held_from);
        EXPECT_EQ(fw.page_blocks()[0].size, uint64_t{r.held_pages} * 4096);
        // The outputs do not cover the extra pages, so release() would leave them; the whole run
        // is freed here instead. The fault was for one call, which has passed.
        bs->FreePages(r.held_from, r.held_pages);
    }
}

TEST_F(kernel_placement_test, the_block_may_end_at_4_gib_but_not_a_page_past_it) {
    // The top of memory comes first in the map; RAM, the fake firmware's own, follows it.
    struct row {
        // 0xFDE00000 + 0x2200000 is exactly 2^32, which is 0 in 32 bits, yet the block fits. One
        // page higher its end passes 4 GiB and the search goes on to RAM.
        uint32_t block;       // the region at the top, 34 MiB long
        uint32_t kernel_base; // where the placement put the kernel
    } rows[] = {
        {0xFDE00000, 0xFDE00000}, // the block's last byte is 0xFFFFFFFF
        {0xFDE01000, RAM},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.block);
        top_of_memory top(fw, {{r.block, BLOCK_PAGES}});
        page_calls log(fw);
        placement p;
        ASSERT_EQ(p.place(), EFI_SUCCESS);
        EXPECT_EQ(p.run_address, r.kernel_base + 0x8000);
        EXPECT_EQ(p.reserve_addr, r.kernel_base + 0x3000);
        EXPECT_EQ(p.reserve_size, RESERVE_SIZE);
        std::vector<page_call> calls = log.all();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].address, r.kernel_base); // the block: taken, then its head and tail
        // Both blocks start on a 2 MiB boundary, so the head is 3 pages and the tail the other
        // 509, from 0x3000 + 0x2000000 past the base.
        EXPECT_EQ(calls[1].pages, 3u);
        EXPECT_EQ(calls[2].address, r.kernel_base + 0x2003000);
        EXPECT_EQ(calls[2].pages, 509u);
        // Of the top of memory, the reservation alone stays held when the block lay there.
        std::vector<std::pair<uint64_t, uint64_t>> held;
        if (r.kernel_base == r.block) held.push_back({r.block + 0x3000, 0x2000});
        EXPECT_EQ(top.held(), held);
        release(p);
    }
}

class move_image_test : public kernel_placement_test {
  protected:
    move_image_test() {
        // 7 is odd, so the pattern takes 256 different values before it repeats, and a copy
        // shifted by a few bytes does not compare equal.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    uint32_t image_address() const { return reinterpret_cast<uintptr_t>(image.data()); }
    // Fills the memory that a move may write, so that what it leaves alone shows.
    void fill(uint32_t address, uint32_t size) {
        std::memset(reinterpret_cast<void*>(address), 0x5C, size);
    }
    bool holds_image_then_fill(uint32_t address, uint32_t allocation_size) const {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(address);
        if (std::memcmp(p, image.data(), image.size()) != 0) return false;
        for (uint32_t i = image.size(); i < allocation_size; ++i)
            if (p[i] != 0x5C) return false;
        return true;
    }

    // One page and 0x801 bytes, so neither whole pages nor whole words: a copy that rounds its
    // length up or down shows.
    std::vector<uint8_t> image = std::vector<uint8_t>(0x1801);
};

TEST_F(move_image_test, bad_arguments_are_refused_before_any_call) {
    struct row {
        bool null;
        uint32_t image_size, allocation_size;
    } rows[] = {
        {true, 0x100, 0x1000}, {false, 0, 0x1000}, {false, 0x100, 0}, {false, 0x1001, 0x1000}};
    for (const row& r : rows) {
        uint32_t address = image_address();
        EXPECT_EQ(move_image_to_allocation(r.null ? nullptr : &address, r.image_size,
                                           r.allocation_size, RAM, 0, 0),
                  EFI_INVALID_PARAMETER);
        EXPECT_EQ(address, image_address());
    }
    EXPECT_TRUE(fw.call_log().empty());
}

TEST_F(move_image_test, a_free_preferred_address_is_used_whatever_the_alignment) {
    uint32_t preferred = RAM + 0x5000; // not on the 2 MiB alignment asked for
    fill(preferred, 0x3000);
    page_calls log(fw);
    uint32_t address = image_address();
    // The alignment binds the search, not the preferred address. 0x2001 bytes take 3 pages, which
    // is why the fill covers 0x3000.
    ASSERT_EQ(move_image_to_allocation(&address, image.size(), 0x2001, preferred, 2 * MIB, 0),
              EFI_SUCCESS);
    EXPECT_EQ(address, preferred);
    EXPECT_TRUE(holds_image_then_fill(preferred, 0x3000));
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_EQ(log.all()[0].type, AllocateAddress);
    EXPECT_EQ(log.all()[0].memory_type, EfiLoaderData);
    EXPECT_EQ(log.all()[0].pages, 3u);
    // A granted preferred address needs no search, so the map is not read.
    EXPECT_EQ(fw.calls(service::GetMemoryMap), 0u);
    release_pages(0x2001, address);
}

TEST_F(move_image_test, a_taken_preferred_address_leads_to_the_first_fit) {
    // The preferred address lies in firmware memory; the first fit honours floor and alignment.
    fw.set_memory_map(
        {{EfiRuntimeServicesData, RAM, 0x100}, {EfiConventionalMemory, RAM + MIB, 0x1000}});
    // The free region starts at RAM + 1 MiB, already above the floor of RAM + 0x1000. Rounding
    // that start up to the 2 MiB alignment gives RAM + 2 MiB.
    uint32_t expected = RAM + 2 * MIB;
    fill(expected, 0x2000);
    uint32_t address = image_address();
    ASSERT_EQ(move_image_to_allocation(&address, image.size(), 0x2000, RAM, 2 * MIB, RAM + 0x1000),
              EFI_SUCCESS);
    EXPECT_EQ(address, expected);
    EXPECT_TRUE(holds_image_then_fill(expected, 0x2000));
    EXPECT_EQ(fw.output_utf8(), "");
    release_pages(0x2000, address);
}

TEST_F(move_image_test, a_preferred_place_is_tried_only_when_it_ends_at_4_gib_at_the_latest) {
    // Nothing backs the top of memory here: the firmware refuses a place there that is tried,
    // and the first fit from RAM on takes the image.
    struct row {
        // The image takes 2 pages. 0xFFFFE000 + 0x2000 is exactly 2^32, which still counts as in
        // range although it is 0 in 32 bits; 0xFFFFF000 + 0x2000 passes it by a page, so no call
        // may be made for it.
        uint32_t preferred;
        bool tried;
    } rows[] = {
        {0xFFFFE000, true}, // its last byte is 0xFFFFFFFF
        {0xFFFFF000, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.preferred);
        page_calls log(fw);
        uint32_t address = image_address();
        ASSERT_EQ(move_image_to_allocation(&address, image.size(), 0x2000, r.preferred, 0, RAM),
                  EFI_SUCCESS);
        EXPECT_EQ(address, RAM);
        std::vector<page_call> tries = log.of(service::AllocatePages);
        ASSERT_EQ(tries.size(), r.tried ? 2u : 1u);
        if (r.tried) {
            EXPECT_EQ(tries[0].type, AllocateAddress);
            EXPECT_EQ(tries[0].address, r.preferred);
            EXPECT_EQ(tries[0].pages, 2u);
        }
        EXPECT_EQ(tries.back().address, RAM);
        release_pages(0x2000, address);
    }
}

TEST_F(move_image_test, no_room_anywhere_reports_the_first_fit_status) {
    struct row {
        service s;
        EFI_STATUS status, expected;
    } rows[] = {
        {service::AllocatePages, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND},
        {service::GetMemoryMap, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
    };
    for (const row& r : rows) {
        fw.clear_faults();
        fw.clear_output();
        // Makes the preferred address fail in both rows, so that the first fit is reached. The
        // fault on every call then stops that search: refused pages end as EFI_NOT_FOUND, a failed
        // map read keeps its own status.
        fw.fail_call(service::AllocatePages, fw.calls(service::AllocatePages) + 1,
                     EFI_OUT_OF_RESOURCES);
        fw.fail_every_call(r.s, r.status);
        uint32_t address = image_address();
        EXPECT_EQ(move_image_to_allocation(&address, image.size(), 0x2000, RAM, 0, 0), r.expected);
        EXPECT_EQ(address, image_address());
        EXPECT_EQ(fw.output_utf8(),
                  "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
        EXPECT_EQ(fw.leaks(), "");
    }
}

} // namespace
