/*
 * Tests the last steps before the kernel takes over: laying out virtual addresses for the runtime
 * regions, writing the final memory map's details into the device tree, and ending boot services.
 * The first fixture calls build_runtime_map() directly on hand-made maps. The second runs
 * leave_boot_services() with record_final_memory_map as its hook, so a map that was read goes
 * through the hook before the exit is tried. Results come back through pointers to the fixture's
 * members, and the fake firmware's call log shows the order of calls, the single retry and the
 * clean-up.
 */
#include "efi/exit_boot_services.h"
#include "fdt/libfdt.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/efi/tree_fixtures.h"
#include "tests/unit/fake_firmware/fake_pci.h"

#include <cstring>

namespace {

using fake::service;

constexpr uint64_t RUNTIME = EFI_MEMORY_RUNTIME;
constexpr uint8_t MARK = 0x5A; // the bytes of a descriptor past the 40 the stub knows

// A memory map as a firmware lays it out, at its own stride.
struct map_image {
    // Fills everything with MARK first, so at a stride of 48 the last 8 bytes of each entry stay
    // 0x5A and a copy that drops them shows up. The stride must be at least the size of a
    // descriptor, or the entries would overwrite each other.
    map_image(uint32_t stride, const std::vector<EFI_MEMORY_DESCRIPTOR>& descriptors)
        : stride(stride), bytes(descriptors.size() * stride, MARK) {
        for (size_t i = 0; i < descriptors.size(); ++i)
            std::memcpy(bytes.data() + i * stride, &descriptors[i], sizeof descriptors[i]);
    }
    EFI_MEMORY_DESCRIPTOR* data() { return at(0); }
    // Steps in bytes, because indexing an array of descriptors would step by 40 and miss the
    // entries of a map with a stride of 48.
    EFI_MEMORY_DESCRIPTOR* at(size_t i) {
        return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data() + i * stride);
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    uint32_t stride;
    std::vector<uint8_t> bytes;
};

EFI_MEMORY_DESCRIPTOR descriptor(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages,
                                 uint64_t attribute) {
    return {type, 0, start, 0, pages, attribute};
}

class runtime_map_test : public stub_test {
  protected:
    // Builds the runtime map of the map into storage of 1024 bytes; returns the count.
    uint32_t build(map_image& map) {
        storage.assign(1024, 0xEE);
        uint32_t count = 99;
        build_runtime_map(map.data(), map.size(), map.stride,
                          reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(storage.data()), &count);
        // Each copy is the whole descriptor, at the map's stride; nothing behind the copies.
        for (uint32_t i = count * map.stride; i < storage.size(); ++i)
            if (storage[i] != 0xEE) {
                ADD_FAILURE() << "written past the copies at " << i;
                break;
            }
        return count;
    }
    // The runtime map's entry i is the map's descriptor.
    void expect_copy(uint32_t i, map_image& map, size_t descriptor) {
        // Compares the full stride, which covers the trailing MARK bytes and also the VirtualStart
        // assigned in the map itself.
        EXPECT_EQ(std::memcmp(storage.data() + i * map.stride, map.at(descriptor), map.stride), 0)
            << "copy " << i;
    }
    std::vector<uint8_t> storage;
};

// Addresses start at 0x20000000 and keep each region's offset within 64 KiB. The first region is 4
// MiB long and ends at 0x20400000; 0x8FE12000 has offset 0x2000 and so goes to 0x20402000. Its
// three pages end at 0x20405000, which rounds up to 0x20410000 for the next region. That one ends
// at 0x20411000, and the last region, 2 MiB on a 2 MiB boundary, moves up to 0x20600000.
TEST_F(runtime_map_test, regions_are_packed_upward_in_map_order) {
    for (uint32_t stride : {40u, 48u}) {
        SCOPED_TRACE(stride);
        map_image map(stride, {
                                  descriptor(EfiConventionalMemory, 0x80000000, 0x1000, 0),
                                  descriptor(EfiRuntimeServicesData, 0x8F000000, 0x400, RUNTIME),
                                  descriptor(EfiBootServicesData, 0x8FD00000, 0x10, 0),
                                  descriptor(EfiRuntimeServicesCode, 0x8FE12000, 3, RUNTIME),
                                  descriptor(EfiRuntimeServicesData, 0x90000000, 1, RUNTIME),
                                  descriptor(EfiRuntimeServicesCode, 0x90200000, 0x200, RUNTIME),
                              });
        ASSERT_EQ(build(map), 4u);
        EXPECT_EQ(map.at(1)->VirtualStart, 0x20000000u);
        EXPECT_EQ(map.at(3)->VirtualStart, 0x20402000u);
        EXPECT_EQ(map.at(4)->VirtualStart, 0x20410000u);
        EXPECT_EQ(map.at(5)->VirtualStart, 0x20600000u);
        EXPECT_EQ(map.at(0)->VirtualStart, 0u);
        EXPECT_EQ(map.at(2)->VirtualStart, 0u);
        for (uint32_t i = 0; i < 4; ++i)
            expect_copy(i, map, std::vector<size_t>{1, 3, 4, 5}[i]);
        // Every call packs from the base again.
        EXPECT_EQ(build(map), 4u);
        EXPECT_EQ(map.at(5)->VirtualStart, 0x20600000u);
    }
}

// The base 0x40001000 rounds up to 0x40010000, which gives 0x40012000 for the first region. The
// second is 4 MiB but starts off a 2 MiB boundary, and the third is only 1 MiB, so they follow at
// the next 64 KiB steps, 0x40020000 and 0x40420000. The fourth qualifies and skips from 0x40520000
// to 0x40600000. The last starts 0xF000 into its 64 KiB unit; 0xF000 plus 0x1F1 pages make exactly
// 2 MiB, and the offset is kept in 0x4080F000.
TEST_F(runtime_map_test, only_large_regions_on_2_mib_keep_that_alignment) {
    runtime_virtual_base = 0x40001000;
    map_image map(
        40, {
                descriptor(EfiRuntimeServicesCode, 0x8FE12000, 3, RUNTIME),
                descriptor(EfiRuntimeServicesCode, 0x8F010000, 0x400, RUNTIME), // not on 2 MiB
                descriptor(EfiRuntimeServicesCode, 0x90200000, 0x100, RUNTIME), // under 2 MiB
                descriptor(EfiRuntimeServicesCode, 0x90400000, 0x200, RUNTIME),
                descriptor(EfiRuntimeServicesCode, 0x9060F000, 0x1F1, RUNTIME), // 2 MiB span
            });
    ASSERT_EQ(build(map), 5u);
    const uint64_t expected[] = {0x40012000, 0x40020000, 0x40420000, 0x40600000, 0x4080F000};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(map.at(i)->VirtualStart, expected[i]) << i;
}

// With novamap set no copies are made, even when the flat map is set too; the runtime entries of
// the map itself still get their physical address as VirtualStart.
TEST_F(runtime_map_test, flat_map_and_novamap_keep_physical_addresses) {
    struct row {
        uint8_t flat, novamap;
        uint32_t copies;
    } rows[] = {{1, 0, 2}, {0, 1, 0}, {1, 1, 0}};
    for (const row& r : rows) {
        flat_runtime_map = r.flat;
        opt_novamap = r.novamap;
        map_image map(48, {
                              descriptor(EfiRuntimeServicesCode, 0x8FE12000, 3, RUNTIME),
                              descriptor(EfiConventionalMemory, 0x80000000, 0x10, 0),
                              descriptor(EfiRuntimeServicesData, 0x90000000, 1, RUNTIME),
                          });
        // The casts print the flags as numbers; a uint8_t would be streamed as a character.
        ASSERT_EQ(build(map), r.copies) << int(r.flat) << int(r.novamap);
        EXPECT_EQ(map.at(0)->VirtualStart, 0x8FE12000u);
        EXPECT_EQ(map.at(1)->VirtualStart, 0u);
        EXPECT_EQ(map.at(2)->VirtualStart, 0x90000000u);
        if (r.copies) {
            expect_copy(0, map, 0);
            expect_copy(1, map, 2);
        }
    }
}

// leave_boot_services with the hook of the hand-over, on a tree that holds the placeholders.
class exit_test : public stub_test {
  protected:
    exit_test() {
        fw.set_memory_map({{EfiConventionalMemory, 0x80000000, 0x8000},
                           {EfiRuntimeServicesData, 0x8F000000, 0x10, RUNTIME},
                           {EfiRuntimeServicesCode, 0x8F100000, 0x20, RUNTIME}});
        use_tree("placeholders");
    }
    // The hook finds the tree through context, so the pointer has to follow whenever the tree is
    // replaced.
    void use_tree(const std::string& name) {
        tree = std::make_unique<test_tree>(name);
        context.tree = tree->blob();
    }
    EFI_STATUS leave() {
        return leave_boot_services(fw.image_handle(), &request, &context, record_final_memory_map);
    }
    // Returns the raw bytes with their length, since big-endian numbers can contain zero bytes
    // that would end a C string.
    std::string chosen(const char* name) {
        int len = 0;
        const void* value =
            fdt_getprop(tree->blob(), fdt_path_offset(tree->blob(), "/chosen"), name, &len);
        return value ? std::string(static_cast<const char*>(value), len) : "(none)";
    }
    std::vector<service> calls_since(size_t mark) const {
        return {fw.call_log().begin() + mark, fw.call_log().end()};
    }
    // The four properties describe the final map as the request holds it.
    void expect_recorded() {
        // The address is stored as 8 bytes and the other three values as 4 each, all big-endian.
        EXPECT_EQ(chosen("quarn,uefi-mmap-start"), be64(reinterpret_cast<uintptr_t>(final_map)));
        EXPECT_EQ(chosen("quarn,uefi-mmap-size"), be32(map_size));
        EXPECT_EQ(chosen("quarn,uefi-mmap-desc-size"), be32(descriptor_size));
        EXPECT_EQ(chosen("quarn,uefi-mmap-desc-ver"), be32(descriptor_version));
    }

    std::unique_ptr<test_tree> tree;
    std::vector<uint8_t> storage = std::vector<uint8_t>(1024, 0xEE);
    uint32_t count = 99;
    // Takes storage.data() and storage.size(), so storage must be declared above it and must not
    // be resized later. The null tree is filled in by use_tree().
    exit_hook_context context = {reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(storage.data()), &count,
                                 nullptr, static_cast<uint32_t>(storage.size())};
    EFI_MEMORY_DESCRIPTOR* final_map = nullptr;
    uint32_t map_size = 0, descriptor_size = 0, descriptor_version = 0, map_key = 0,
             buffer_size = 0;
    memory_map_request request = {&final_map,          &map_size, &descriptor_size,
                                  &descriptor_version, &map_key,  &buffer_size};
};

// The calls of an exit that works the first time. Nothing may come between the read and the exit,
// since an allocation there would change the map key.
const std::vector<service> read_and_exit = {service::AllocatePool, service::GetMemoryMap,
                                            service::ExitBootServices};
// The value of the placeholders in the test trees; a property that still equals it has not been
// rewritten.
const std::string ALL_ONES_4 = "\xff\xff\xff\xff", ALL_ONES_8 = ALL_ONES_4 + ALL_ONES_4;

TEST_F(exit_test, the_final_map_is_recorded_and_boot_services_end) {
    EXPECT_EQ(leave(), EFI_SUCCESS);
    EXPECT_TRUE(fw.boot_services_exited());
    EXPECT_EQ(fw.call_log(), read_and_exit);
    EXPECT_EQ(fw.output_utf8(), "");
    expect_recorded();
    EXPECT_EQ(map_size, fw.memory_map().size() * 40);
    EXPECT_EQ(descriptor_version, 1u);
    ASSERT_EQ(count, 2u);
    auto* copies = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(storage.data());
    EXPECT_EQ(copies[0].PhysicalStart, 0x8F000000u);
    EXPECT_EQ(copies[0].VirtualStart, 0x20000000u);
    EXPECT_EQ(copies[1].PhysicalStart, 0x8F100000u);
    EXPECT_EQ(copies[1].VirtualStart, 0x20010000u);
    // The final map stays for the kernel; nothing else is held.
    ASSERT_EQ(fw.pool_blocks().size(), 1u);
    EXPECT_EQ(fw.pool_blocks()[0].address, reinterpret_cast<uintptr_t>(final_map));
    EXPECT_TRUE(fw.page_blocks().empty());
}

// 0x0006 in the command register at offset 0x04 means memory access plus bus mastering; clearing
// bit 2 leaves 0x0002. This work uses pool memory, which changes the map, so it has to be finished
// before the final map is read.
TEST_F(exit_test, pci_bus_mastering_stops_before_the_final_read_when_asked) {
    fake::pci_device bridge(fw, 0, 1, 0x0604, 0x0006);
    opt_disable_pci_dma = 1;
    EXPECT_EQ(leave(), EFI_SUCCESS);
    EXPECT_EQ(bridge.config16(0x04), 0x0002);
    std::vector<service> expected = {service::LocateHandle,   service::AllocatePool,
                                     service::LocateHandle,   service::HandleProtocol,
                                     service::HandleProtocol, service::FreePool};
    expected.insert(expected.end(), read_and_exit.begin(), read_and_exit.end());
    EXPECT_EQ(fw.call_log(), expected);
}

TEST_F(exit_test, pci_bus_mastering_is_left_alone_by_default) {
    fake::pci_device bridge(fw, 0, 1, 0x0604, 0x0006);
    EXPECT_EQ(leave(), EFI_SUCCESS);
    EXPECT_EQ(bridge.config16(0x04), 0x0006);
    EXPECT_EQ(fw.call_log(), read_and_exit);
}

TEST_F(exit_test, a_stale_key_gives_one_retry_with_the_map_read_again) {
    uint32_t first_size = 0;
    void* firmware_block = nullptr;
    // The firmware allocates behind the stub's back: the map grows and its key changes.
    fw.before_call(service::ExitBootServices, 1, [&] {
        // map_size is overwritten by the second read, so the first value is saved here.
        first_size = map_size;
        // Goes straight to the fake instead of through the boot services table, which keeps this
        // allocation out of the call log.
        EXPECT_EQ(fw.allocate_pool(EfiBootServicesData, 64, &firmware_block), EFI_SUCCESS);
    });
    EFI_MEMORY_DESCRIPTOR* buffer_before = nullptr;
    fw.before_call(service::GetMemoryMap, 2, [&] { buffer_before = final_map; });
    EXPECT_EQ(leave(), EFI_SUCCESS);
    // There is no second AllocatePool: the buffer had room to spare for the larger map, and a new
    // allocation would have changed the key again.
    EXPECT_EQ(fw.call_log(), (std::vector<service>{service::AllocatePool, service::GetMemoryMap,
                                                   service::ExitBootServices, service::GetMemoryMap,
                                                   service::ExitBootServices}));
    EXPECT_EQ(final_map, buffer_before); // the same buffer
    EXPECT_GT(map_size, first_size);
    EXPECT_EQ(map_size, fw.memory_map().size() * 40);
    expect_recorded();
    EXPECT_EQ(count, 2u); // counted afresh
    fw.free_pool(firmware_block);
}

// EFI_INVALID_PARAMETER from the exit leads to a second read, but EFI_UNSUPPORTED is returned at
// once, and a second refusal is final. When the first allocation fails there is no buffer to free,
// while the later failures end with FreePool.
TEST_F(exit_test, failures_of_the_exit_give_their_status_and_free_the_final_map) {
    struct row {
        const char* what;
        std::vector<std::tuple<service, uint32_t, EFI_STATUS>> faults;
        EFI_STATUS result;
        std::vector<service> calls;
    } rows[] = {
        {"the read of the final map",
         {{service::AllocatePool, 1, EFI_OUT_OF_RESOURCES}},
         EFI_OUT_OF_RESOURCES,
         {service::AllocatePool}},
        {"the exit",
         {{service::ExitBootServices, 1, EFI_UNSUPPORTED}},
         EFI_UNSUPPORTED,
         {service::AllocatePool, service::GetMemoryMap, service::ExitBootServices,
          service::FreePool}},
        {"the second read",
         {{service::ExitBootServices, 1, EFI_INVALID_PARAMETER},
          {service::GetMemoryMap, 2, EFI_BUFFER_TOO_SMALL}},
         EFI_BUFFER_TOO_SMALL,
         {service::AllocatePool, service::GetMemoryMap, service::ExitBootServices,
          service::GetMemoryMap, service::FreePool}},
        {"a stale key on both calls",
         {{service::ExitBootServices, 1, EFI_INVALID_PARAMETER},
          {service::ExitBootServices, 2, EFI_INVALID_PARAMETER}},
         EFI_INVALID_PARAMETER,
         {service::AllocatePool, service::GetMemoryMap, service::ExitBootServices,
          service::GetMemoryMap, service::ExitBootServices, service::FreePool}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fw.clear_faults();
        // nth counts from the start of this row: 2 for GetMemoryMap means the second read of this
        // exit.
        for (auto [s, nth, status] : r.faults)
            fw.fail_call(s, fw.calls(s) + nth, status);
        size_t mark = fw.call_log().size();
        EXPECT_EQ(leave(), r.result);
        EXPECT_EQ(calls_since(mark), r.calls);
        EXPECT_FALSE(fw.boot_services_exited());
        EXPECT_EQ(fw.leaks(), "");
    }
}

// The properties are rewritten in the order start, size, descriptor size, version, and the first
// one that cannot be written stops the work. What came before it stays changed, which the three
// flags of a row describe.
TEST_F(exit_test, a_tree_without_its_placeholders_stops_the_exit) {
    struct row {
        const char* tree;
        bool start, size, desc_size; // rewritten before the failure
    } rows[] = {
        {"no_chosen", false, false, false},
        {"size_of_other_length", true, false, false},
        {"version_missing", true, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tree);
        use_tree(r.tree);
        size_t mark = fw.call_log().size();
        EXPECT_EQ(leave(), EFI_LOAD_ERROR);
        EXPECT_EQ(calls_since(mark),
                  (std::vector<service>{service::AllocatePool, service::GetMemoryMap,
                                        service::FreePool}));
        EXPECT_EQ(fw.leaks(), "");
        if (fdt_path_offset(tree->blob(), "/chosen") < 0) continue;
        EXPECT_EQ(chosen("quarn,uefi-mmap-start") != ALL_ONES_8, r.start);
        // One tree holds this property in another length, so both widths of placeholder count as
        // untouched.
        EXPECT_EQ(chosen("quarn,uefi-mmap-size") != ALL_ONES_4 &&
                      chosen("quarn,uefi-mmap-size") != ALL_ONES_8,
                  r.size);
        EXPECT_EQ(chosen("quarn,uefi-mmap-desc-size") != ALL_ONES_4, r.desc_size);
    }
    EXPECT_FALSE(fw.boot_services_exited());
}

TEST_F(exit_test, the_runtime_map_is_never_written_past_its_buffer) {
    // Two runtime descriptors of 40 bytes: 79 bytes of room are too few, and nothing is written.
    context.runtime_map_size = 79;
    // The room is checked before the tree is touched, so the start address still has its
    // placeholder, and the same fixture can try again with 80 bytes.
    EXPECT_EQ(leave(), EFI_LOAD_ERROR);
    EXPECT_FALSE(fw.boot_services_exited());
    EXPECT_EQ(fw.leaks(), "");
    EXPECT_EQ(storage, std::vector<uint8_t>(1024, 0xEE));
    EXPECT_EQ(chosen("quarn,uefi-mmap-start"), ALL_ONES_8);

    context.runtime_map_size = 80;
    EXPECT_EQ(leave(), EFI_SUCCESS);
    EXPECT_EQ(count, 2u);
}

TEST_F(exit_test, under_novamap_the_runtime_map_needs_no_room) {
    opt_novamap = 1;
    context.runtime_map_size = 0;
    EXPECT_EQ(leave(), EFI_SUCCESS);
    EXPECT_EQ(count, 0u);
    for_each_descriptor(final_map, map_size, descriptor_size, [](EFI_MEMORY_DESCRIPTOR* d) {
        EXPECT_EQ(d->VirtualStart, d->Attribute & RUNTIME ? d->PhysicalStart : 0);
    });
}

TEST_F(exit_test, a_map_read_again_that_cannot_be_recorded_stops_the_exit) {
    struct row {
        uint32_t descriptor_size;
        const char* why;
    } rows[] = {
        {48, "two copies of 48 bytes in 80 bytes of room"},
        {0, "a stride of 0"},
        {8, "a stride shorter than a descriptor"},
    };
    // Two entries of 40 bytes fill the 80 bytes exactly, so the first read is recorded and it is
    // the second one, with the new stride, that fails: 2 times 48 is 96.
    context.runtime_map_size = 80;
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        fw.clear_faults();
        // The previous row left its own stride behind, and the first read needs a good one.
        fw.set_descriptor_layout(40, 1);
        // Runs just before the next exit call: the new key makes that call fail as stale, so the
        // map is read again in the changed layout.
        fw.before_call(service::ExitBootServices, fw.calls(service::ExitBootServices) + 1, [&] {
            fw.set_descriptor_layout(r.descriptor_size, 1);
            fw.change_map_key();
        });
        size_t mark = fw.call_log().size();
        EXPECT_EQ(leave(), EFI_LOAD_ERROR);
        EXPECT_EQ(calls_since(mark),
                  (std::vector<service>{service::AllocatePool, service::GetMemoryMap,
                                        service::ExitBootServices, service::GetMemoryMap,
                                        service::FreePool}));
        EXPECT_FALSE(fw.boot_services_exited());
        EXPECT_EQ(fw.leaks(), "");
    }
}

} // namespace
