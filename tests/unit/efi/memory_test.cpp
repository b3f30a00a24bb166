#include "efi/memory.h"
#include "tests/unit/efi/page_calls.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/efi/top_of_memory.h"

#include <cstring>
#include <functional>

namespace {

using fake::service;

constexpr uint64_t RAM = fake::DEFAULT_RAM_START;
constexpr uint64_t MIB = 0x100000;
// Attribute bits written out, so that the stub's names do not decide what the tests expect.
constexpr uint64_t HOT_PLUGGABLE = 0x100000; // bit 20
constexpr uint64_t MORE_RELIABLE = 0x10000;  // bit 16

class memory_test : public stub_test {
  protected:
    ~memory_test() override { EXPECT_EQ(fw.leaks(), ""); }

    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;

    // A map that holds `count` descriptors while the stub's pool buffer is held: the buffer
    // splits the one conventional region, the others do not merge.
    void set_map_of(uint32_t count) {
        std::vector<fake::region> regions = {{EfiConventionalMemory, RAM, 0x1000}};
        for (uint32_t i = 0; i + 2 < count; ++i)
            regions.push_back({i % 2 ? EfiRuntimeServicesData : EfiACPIReclaimMemory,
                               RAM + 0x1000000 + i * 0x1000, 1});
        fw.set_memory_map(regions);
    }

    // Records how many descriptors the firmware's map holds at each GetMemoryMap call.
    void watch_reads() {
        fw.before_call(service::GetMemoryMap, 0,
                       [this] { descriptors_at_read.push_back(fw.memory_map().size()); });
    }
    std::vector<size_t> descriptors_at_read;

    // The firmware calls since the mark.
    std::vector<service> calls_since(size_t mark) const {
        return {fw.call_log().begin() + mark, fw.call_log().end()};
    }

    // The firmware takes pages for itself so that its map gains `added` descriptors; they are
    // given back by give_back_firmware_pages().
    void grow_map(uint32_t added) {
        uint64_t at = RAM;
        if (added % 2) take_firmware_page(at); // at the region's start: one split
        for (uint32_t i = 0; i < added / 2; ++i) {
            at += 0x2000;
            take_firmware_page(at); // inside the region: two splits
        }
    }
    void take_firmware_page(uint64_t address) {
        EFI_PHYSICAL_ADDRESS at = address;
        ASSERT_EQ(fw.allocate_pages(AllocateAddress, EfiBootServicesData, 1, &at), EFI_SUCCESS);
        firmware_pages_.push_back(address);
    }
    void give_back_firmware_pages() {
        for (uint64_t address : firmware_pages_)
            EXPECT_EQ(fw.free_pages(address, 1), EFI_SUCCESS);
        firmware_pages_.clear();
    }
    std::vector<uint64_t> firmware_pages_;
};

struct map_read {
    EFI_MEMORY_DESCRIPTOR* map = nullptr;
    uint32_t map_size = 0, descriptor_size = 0, version = 0, key = 0, buffer_size = 0;
    memory_map_request request() {
        return {&map, &map_size, &descriptor_size, &version, &key, &buffer_size};
    }
};

const std::vector<service> ONE_READ = {service::AllocatePool, service::GetMemoryMap};
const std::vector<service> TWO_READS = {service::AllocatePool, service::GetMemoryMap,
                                        service::FreePool, service::AllocatePool,
                                        service::GetMemoryMap};

TEST_F(memory_test, the_map_is_read_into_a_buffer_with_room_for_eight_more_descriptors) {
    struct row {
        uint32_t descriptors, descriptor_size, buffer_size;
        bool read_twice;
    } rows[] = {
        {24, 40, 1280, false}, // 960 bytes: exactly 8 spare slots
        {25, 40, 1320, true},  // 1000 bytes: 7 spare, read again into 1000 + 320
        {32, 40, 1600, true},  // fills the first buffer: read again
        {33, 40, 1640, true},  // too small: the size reported + 320
        {40, 40, 1920, true},
        {18, 48, 1280, false}, // the first buffer is still 1280 bytes, spare counted in 48s
        {19, 48, 1296, true},  // 912 bytes: 368 / 48 = 7 spare
        {24, 48, 1536, true},
    };
    watch_reads();
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.descriptors << " descriptors of " << r.descriptor_size);
        set_map_of(r.descriptors);
        fw.set_descriptor_layout(r.descriptor_size, 3);
        descriptors_at_read.clear();
        size_t mark = fw.call_log().size();

        map_read m;
        memory_map_request request = m.request();
        ASSERT_EQ(read_memory_map(&request), EFI_SUCCESS);
        EXPECT_EQ(calls_since(mark), r.read_twice ? TWO_READS : ONE_READ);
        EXPECT_EQ(descriptors_at_read.back(), r.descriptors);
        EXPECT_EQ(m.map_size, r.descriptors * r.descriptor_size);
        EXPECT_EQ(m.descriptor_size, r.descriptor_size);
        EXPECT_EQ(m.buffer_size, r.buffer_size);
        EXPECT_EQ(m.version, 3u);
        EXPECT_EQ(m.key, fw.map_key()); // nothing changed the map after the read
        ASSERT_EQ(fw.pool_blocks().size(), 1u);
        EXPECT_EQ(fw.pool_blocks()[0].address, reinterpret_cast<uintptr_t>(m.map));
        EXPECT_EQ(fw.pool_blocks()[0].size, r.buffer_size);
        EXPECT_EQ(fw.pool_blocks()[0].type, EfiLoaderData);

        // The descriptors lie at the firmware's stride.
        std::vector<EFI_MEMORY_DESCRIPTOR> expected = fw.memory_map();
        for (uint32_t i = 0; i < r.descriptors; ++i) {
            EFI_MEMORY_DESCRIPTOR d;
            std::memcpy(&d, reinterpret_cast<uint8_t*>(m.map) + i * r.descriptor_size, sizeof d);
            EXPECT_EQ(d.Type, expected[i].Type);
            EXPECT_EQ(d.PhysicalStart, expected[i].PhysicalStart);
            EXPECT_EQ(d.NumberOfPages, expected[i].NumberOfPages);
        }
        bs->FreePool(m.map);
    }
}

TEST_F(memory_test, a_map_that_grows_between_the_size_query_and_the_read_is_read_again) {
    // 40 descriptors do not fit the first buffer: the second read gets 1600 + 320 bytes, and
    // the map grows before it.
    struct row {
        uint32_t added;
        uint32_t final_buffer;
    } rows[] = {
        {10, 2000 + 320}, // 2000 bytes no longer fit: too small again
        {5, 1800 + 320},  // 1800 bytes fit, with 3 spare slots only
        {8, 1920 + 320},  // 1920 bytes fill the buffer
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.added << " descriptors added");
        set_map_of(40);
        fw.clear_faults();
        uint32_t reads = fw.calls(service::GetMemoryMap);
        fw.before_call(service::GetMemoryMap, reads + 2, [this, &r] { grow_map(r.added); });
        map_read m;
        memory_map_request request = m.request();
        ASSERT_EQ(read_memory_map(&request), EFI_SUCCESS);
        EXPECT_EQ(fw.calls(service::GetMemoryMap) - reads, 3u);
        EXPECT_EQ(m.map_size, (40 + r.added) * 40);
        EXPECT_EQ(m.buffer_size, r.final_buffer);
        EXPECT_EQ(m.key, fw.map_key());
        EXPECT_GE(m.buffer_size - m.map_size, 8u * 40);
        bs->FreePool(m.map);
        give_back_firmware_pages();
    }
}

TEST_F(memory_test, the_key_and_version_are_stored_only_where_asked_for) {
    EFI_MEMORY_DESCRIPTOR* first = nullptr;
    EFI_MEMORY_DESCRIPTOR* second = nullptr;
    uint32_t map_size, descriptor_size, buffer_size, key = 0xAAAA, version = 0xBBBB;
    memory_map_request request = {&first, &map_size, &descriptor_size, nullptr, &key, &buffer_size};
    ASSERT_EQ(read_memory_map(&request), EFI_SUCCESS);
    uint32_t first_key = key;
    EXPECT_EQ(first_key, fw.map_key());

    // The map entry may point elsewhere for a second read; the first buffer survives it, and
    // its allocation changed the map, so the key did too.
    request = {&second, &map_size, &descriptor_size, &version, nullptr, &buffer_size};
    key = 0xAAAA;
    ASSERT_EQ(read_memory_map(&request), EFI_SUCCESS);
    EXPECT_EQ(key, 0xAAAAu);
    EXPECT_EQ(version, 1u);
    EXPECT_NE(first_key, fw.map_key());
    EXPECT_NE(first, second);
    EXPECT_EQ(fw.pool_blocks().size(), 2u);
    bs->FreePool(first);
    bs->FreePool(second);
}

TEST_F(memory_test, a_failing_read_leaves_no_buffer) {
    struct row {
        const char* what;
        service s;
        uint32_t nth;
        EFI_STATUS status;
        uint32_t descriptors;
        uint32_t reads;
    } rows[] = {
        {"first buffer", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, 4, 0},
        {"second buffer", service::AllocatePool, 2, EFI_OUT_OF_RESOURCES, 40, 1},
        {"map read", service::GetMemoryMap, 1, EFI_INVALID_PARAMETER, 4, 1},
        {"second map read", service::GetMemoryMap, 2, EFI_UNSUPPORTED, 40, 2},
        // A failed call leaves the descriptor size at 0: nothing to size a retry by.
        {"too small, no stride", service::GetMemoryMap, 1, EFI_BUFFER_TOO_SMALL, 4, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        set_map_of(r.descriptors);
        fw.clear_faults();
        uint32_t reads = fw.calls(service::GetMemoryMap);
        fw.fail_call(r.s, fw.calls(r.s) + r.nth, r.status);
        map_read m;
        memory_map_request request = m.request();
        EXPECT_EQ(read_memory_map(&request), r.status);
        EXPECT_EQ(fw.calls(service::GetMemoryMap) - reads, r.reads);
        EXPECT_EQ(fw.leaks(), "");
    }
}

// Stands in for GetMemoryMap with answers that the fake firmware would not give.
std::function<EFI_STATUS(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*)> scripted_answer;
EFI_STATUS scripted_get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                   UINTN* descriptor_size, uint32_t* version) {
    return scripted_answer(map_size, map, descriptor_size);
}

TEST_F(memory_test, a_firmware_answer_that_cannot_be_walked_ends_the_read) {
    struct row {
        const char* what;
        EFI_STATUS status;
        uint32_t map_size, descriptor_size;
        EFI_STATUS expected;
    } rows[] = {
        {"success without a stride", EFI_SUCCESS, 0, 0, EFI_LOAD_ERROR},
        {"success with a short stride", EFI_SUCCESS, 80, 8, EFI_LOAD_ERROR},
        {"too small without a stride", EFI_BUFFER_TOO_SMALL, 2000, 0, EFI_BUFFER_TOO_SMALL},
        {"too small with a short stride", EFI_BUFFER_TOO_SMALL, 2000, 39, EFI_BUFFER_TOO_SMALL},
        // The retry's size would wrap around 4 GiB into a small buffer, again and again.
        {"too small near 4 GiB", EFI_BUFFER_TOO_SMALL, 0xFFFFFF00, 40, EFI_OUT_OF_RESOURCES},
        {"too small with a huge stride", EFI_BUFFER_TOO_SMALL, 2000, 0x20000000,
         EFI_OUT_OF_RESOURCES},
    };
    bs->GetMemoryMap = scripted_get_memory_map;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int reads = 0;
        scripted_answer = [&](UINTN* map_size, EFI_MEMORY_DESCRIPTOR*, UINTN* descriptor_size) {
            ++reads;
            *map_size = r.map_size;
            *descriptor_size = r.descriptor_size;
            return r.status;
        };
        map_read m;
        memory_map_request request = m.request();
        EXPECT_EQ(read_memory_map(&request), r.expected);
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(fw.leaks(), "");
    }
}

TEST_F(memory_test, a_map_reported_larger_than_its_buffer_counts_as_having_no_room) {
    // A firmware that claims success for more bytes than it was offered.
    auto* real_get_memory_map = bs->GetMemoryMap;
    int reads = 0;
    scripted_answer = [&](UINTN* map_size, EFI_MEMORY_DESCRIPTOR*, UINTN* descriptor_size) {
        *descriptor_size = 40;
        *map_size = ++reads == 1 ? 1300 : 400;
        return EFI_SUCCESS;
    };
    bs->GetMemoryMap = scripted_get_memory_map;
    map_read m;
    memory_map_request request = m.request();
    ASSERT_EQ(read_memory_map(&request), EFI_SUCCESS);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(m.buffer_size, 1300u + 320);
    EXPECT_EQ(m.map_size, 400u);
    bs->GetMemoryMap = real_get_memory_map;
    bs->FreePool(m.map);
}

TEST_F(memory_test, pages_below_a_limit_end_at_the_last_whole_page_under_it) {
    // The default map: 256 MiB of conventional memory from RAM; the firmware takes the highest
    // place that ends at or below the maximum address it is given.
    struct row {
        uint32_t size, limit;
        EFI_STATUS status;
        bool called;
        uint64_t pages, max, address;
    } rows[] = {
        {0x1001, 0x8000FFFF, EFI_SUCCESS, true, 2, 0x8000FFFF, 0x8000E000},
        {0x1001, 0x8000FFFE, EFI_SUCCESS, true, 2, 0x8000EFFF, 0x8000D000},
        {1, 0x80000FFF, EFI_SUCCESS, true, 1, 0x80000FFF, 0x80000000},
        {0x1000, 0xFFFFFFFF, EFI_SUCCESS, true, 1, 0xFFFFFFFF, 0x8FFFF000},
        {0x2000, 0x80000FFF, EFI_NOT_FOUND, true, 2, 0x80000FFF, 0},
        {0xFFF, 0xFFF, EFI_NOT_FOUND, true, 1, 0xFFF, 0},
        {0, 0xFFFFFFFF, EFI_INVALID_PARAMETER, true, 0, 0xFFFFFFFF, 0}, // the firmware's answer
        {0xFFFFF000, 0xFFFFFFFF, EFI_NOT_FOUND, true, 0xFFFFF, 0xFFFFFFFF, 0},
        // Rounded in 32 bits these would wrap: to 0 pages, or to no limit at all.
        {0xFFFFF001, 0xFFFFFFFF, EFI_OUT_OF_RESOURCES, false, 0, 0, 0},
        {0x1000, 0xFFE, EFI_NOT_FOUND, false, 0, 0, 0},
        {0x1000, 0, EFI_NOT_FOUND, false, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.size << " below " << r.limit);
        page_calls log(fw);
        uint32_t address = 0x12345678;
        EXPECT_EQ(alloc_pages_below(r.size, &address, r.limit), r.status);
        if (!r.called) {
            EXPECT_TRUE(log.all().empty());
        } else {
            ASSERT_EQ(log.all().size(), 1u);
            const page_call& c = log.all()[0];
            EXPECT_EQ(c.type, AllocateMaxAddress);
            EXPECT_EQ(c.memory_type, EfiLoaderData);
            EXPECT_EQ(c.pages, r.pages);
            EXPECT_EQ(c.address, r.max);
        }
        if (r.status == EFI_SUCCESS) {
            EXPECT_EQ(address, r.address);
            bs->FreePages(address, r.pages);
        } else {
            EXPECT_EQ(address, 0x12345678u);
        }
        EXPECT_EQ(fw.leaks(), "");
    }
}

TEST_F(memory_test, released_sizes_are_rounded_up_to_whole_pages) {
    struct row {
        uint32_t size;
        uint64_t pages; // 0: no call
    } rows[] = {{0, 0}, {1, 1}, {0x1000, 1}, {0x2001, 3}, {0xFFFFFFFF, 0x100000}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        page_calls log(fw);
        release_pages(r.size, 0x80400000);
        if (!r.pages) {
            EXPECT_TRUE(log.all().empty());
            continue;
        }
        ASSERT_EQ(log.all().size(), 1u);
        EXPECT_EQ(log.all()[0].s, service::FreePages);
        EXPECT_EQ(log.all()[0].address, 0x80400000u);
        EXPECT_EQ(log.all()[0].pages, r.pages);
    }

    // What alloc_pages_below took goes back whole; a failing FreePages is passed over.
    uint32_t address;
    ASSERT_EQ(alloc_pages_below(0x2001, &address, 0xFFFFFFFF), EFI_SUCCESS);
    fw.fail_call(service::FreePages, fw.calls(service::FreePages) + 1, EFI_NOT_FOUND);
    release_pages(0x2001, address);
    EXPECT_NE(fw.leaks(), "");
    release_pages(0x2001, address);
}

class first_fit_test : public memory_test {
  protected:
    // Returns the start that allocate_first_fit found, after checking its one AllocatePages
    // call and that the map buffer was freed; gives the pages back.
    uint32_t first_fit(uint32_t size, uint32_t alignment, uint32_t floor, uint64_t pages) {
        page_calls log(fw);
        uint32_t address = 0;
        EXPECT_EQ(allocate_first_fit(size, alignment, &address, floor), EFI_SUCCESS);
        EXPECT_TRUE(fw.pool_blocks().empty());
        auto allocations = log.of(service::AllocatePages);
        EXPECT_EQ(allocations.size(), 1u);
        if (allocations.size() == 1) {
            EXPECT_EQ(allocations[0].type, AllocateAddress);
            EXPECT_EQ(allocations[0].memory_type, EfiLoaderData);
            EXPECT_EQ(allocations[0].pages, pages);
            EXPECT_EQ(allocations[0].address, address);
        }
        bs->FreePages(address, pages);
        return address;
    }
};

TEST_F(first_fit_test, only_conventional_memory_that_cannot_be_unplugged_is_taken) {
    struct row {
        EFI_MEMORY_TYPE type;
        uint64_t attribute;
        bool taken;
    } rows[] = {
        {EfiConventionalMemory, 0, true},
        {EfiConventionalMemory, 0xF, true}, // cache attributes do not matter
        {EfiConventionalMemory, HOT_PLUGGABLE, false},
        {EfiConventionalMemory, HOT_PLUGGABLE | 0xF, false},
        {EfiConventionalMemory, MORE_RELIABLE, true},
        {EfiLoaderCode, 0, false},
        {EfiLoaderData, 0, false},
        {EfiBootServicesData, 0, false},
        {EfiRuntimeServicesData, 0, false},
        {8, 0, false}, // unusable
        {EfiACPIReclaimMemory, 0, false},
        {14, 0, false}, // persistent
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " attribute " << r.attribute);
        fw.set_memory_map({{r.type, RAM + MIB, 0x10, r.attribute},
                           {EfiConventionalMemory, RAM + 2 * MIB, 0x10},
                           {EfiConventionalMemory, RAM + 16 * MIB, 0x100}}); // the map buffer's
        EXPECT_EQ(first_fit(0x8000, 0, 0, 8), r.taken ? RAM + MIB : RAM + 2 * MIB);
    }
}

TEST_F(first_fit_test, the_first_place_in_map_order_above_the_floor_and_aligned_wins) {
    // In map order: a region that is not on a 64 KiB boundary, a lower one, and room for the
    // map buffer at the end.
    constexpr uint64_t R1 = RAM + 0x301000, R2 = RAM + 0x100000, R3 = RAM + 16 * MIB;
    fw.set_memory_map({{EfiConventionalMemory, R1, 0x10},
                       {EfiConventionalMemory, R2, 0x10},
                       {EfiConventionalMemory, R3, 0x100}});
    struct row {
        const char* what;
        uint32_t size, alignment, floor;
        uint64_t pages, address;
    } rows[] = {
        {"first in the map, not lowest", 0x1000, 0, 0, 1, R1},
        {"a region filled exactly", 0x10000, 0x1000, 0, 0x10, R1},
        {"rounded up to a page too many", 0x10001, 0, 0, 0x11, R3},
        {"alignment below a page", 0x1000, 0x800, 0, 1, R1},
        {"no longer fits once aligned", 0x8000, 0x10000, 0, 8, R2},
        {"aligned inside the region", 0x1000, 0x4000, 0, 1, RAM + 0x304000},
        {"from the floor upward", 0x1000, 0, 0x80305000, 1, 0x80305000},
        {"floor rounded to the alignment", 0x1000, 0, 0x80305001, 1, 0x80306000},
        {"floor above two regions", 0x1000, 0, 0x80400000, 1, R3},
        {"floor inside, too little above", 0x4000, 0, 0x8030E000, 4, R3},
        {"size 0 takes no pages", 0, 0, 0, 0, R1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.pages == 0) {
            // The firmware refuses 0 pages everywhere: no place.
            uint32_t address = 0;
            EXPECT_EQ(allocate_first_fit(r.size, r.alignment, &address, r.floor), EFI_NOT_FOUND);
            continue;
        }
        EXPECT_EQ(first_fit(r.size, r.alignment, r.floor, r.pages), r.address);
    }
}

TEST_F(first_fit_test, a_refused_place_moves_the_walk_on_without_a_new_map) {
    fw.set_memory_map({{EfiConventionalMemory, RAM, 0x10},
                       {EfiConventionalMemory, RAM + MIB, 0x10},
                       {EfiConventionalMemory, RAM + 16 * MIB, 0x100}});
    page_calls log(fw);
    fw.fail_call(service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
    uint32_t address = 0;
    ASSERT_EQ(allocate_first_fit(0x1000, 0, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, RAM + MIB);
    EXPECT_EQ(fw.calls(service::GetMemoryMap), 1u);
    auto tries = log.of(service::AllocatePages);
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(tries[0].address, RAM);
    EXPECT_EQ(tries[0].status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(tries[1].status, EFI_SUCCESS);
    bs->FreePages(address, 1);

    // Every place refused: not found, whatever the firmware said, and the map is freed.
    fw.fail_every_call(service::AllocatePages, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(allocate_first_fit(0x1000, 0, &address, 0), EFI_NOT_FOUND);
    EXPECT_EQ(log.of(service::AllocatePages).size(), 2u + 3);
    EXPECT_EQ(address, RAM + MIB);
}

TEST_F(first_fit_test, a_failed_map_read_or_an_impossible_size_finds_nothing) {
    uint32_t address = 0x5A5A5A5A;
    page_calls log(fw);
    fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(allocate_first_fit(0x1000, 0, &address, 0), EFI_OUT_OF_RESOURCES);
    fw.fail_call(service::GetMemoryMap, 1, EFI_INVALID_PARAMETER);
    EXPECT_EQ(allocate_first_fit(0x1000, 0, &address, 0), EFI_INVALID_PARAMETER);
    // Rounded up in 32 bits, this size would become 0.
    EXPECT_EQ(allocate_first_fit(0xFFFFF001, 0, &address, 0), EFI_NOT_FOUND);
    EXPECT_EQ(fw.calls(service::GetMemoryMap), 2u);
    EXPECT_TRUE(log.all().empty());
    EXPECT_EQ(address, 0x5A5A5A5Au);
}

TEST_F(first_fit_test, a_place_may_end_at_4_gib_but_never_past_it_nor_wrap_around) {
    // The region at the top comes first in the map; a place refused there is found in RAM.
    struct row {
        const char* what;
        uint64_t start, pages; // of the region at the top
        uint32_t size, alignment, floor;
        uint64_t taken_at; // 0: refused
    } rows[] = {
        {"its last byte is 0xFFFFFFFF", 0xFFE00000, 0x200, 2 * MIB, 0, 0, 0xFFE00000},
        {"a region that runs on past 4 GiB", 0xFFE00000, 0x300, 2 * MIB, 0, 0, 0xFFE00000},
        {"the last page, from the floor", 0xFFE00000, 0x200, 0x1000, 0, 0xFFFFF000, 0xFFFFF000},
        {"one page past 4 GiB", 0xFFE01000, 0x200, 2 * MIB, 0, 0, 0},
        {"aligned up to 4 GiB", 0xFFF00000, 0x100, 0x1000, 2 * MIB, 0, 0},
        {"above 4 GiB", FOUR_GIB, 0x10000, 2 * MIB, 0, 0, 0},
        // Summed in 64 bits, the ends of these places or regions wrap around.
        {"one page below 2^64", 0xFFFFFFFFFFFFF000, 1, 0x1000, 0, 0, 0},
        {"2 MiB below 2^64", 0xFFFFFFFFFFE00000, 0x200, 2 * MIB, 0, 0, 0},
        {"a region that wraps past 2^64", 0xFFFFFFFFFFFFF000, 0x100000, 2 * MIB, 0, 0, 0},
        {"a start rounded up past 2^64", 0xFFFFFFFFFFFFF001, 2, 0x1000, 0, 0, 0},
        {"a region from below 4 GiB to past 2^64", 0xFFE00000, uint64_t{1} << 52, 2 * MIB, 0, 0,
         0xFFE00000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        top_of_memory top(fw, {{r.start, r.pages}});
        uint32_t address = first_fit(r.size, r.alignment, r.floor, pages_for(r.size));
        EXPECT_EQ(address, r.taken_at ? r.taken_at : RAM);
        EXPECT_TRUE(top.held().empty());
    }
}

} // namespace
