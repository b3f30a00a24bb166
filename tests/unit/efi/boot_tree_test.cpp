#include "efi/boot_tree.h"
#include "efi/exit_boot_services.h"
#include "fdt/libfdt.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/efi/tree_fixtures.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using fake::service;

constexpr uint64_t RUNTIME = EFI_MEMORY_RUNTIME;
// Not page-aligned, so no page allocation can return it: a new_tree that still holds this value
// was not written.
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;
const std::string EXITING = "EFI stub: Exiting boot services...\r\n";
const std::string CONSTRUCTION_FAILED = "EFI stub: ERROR: Unable to construct new device tree.\r\n";

// The runtime regions of the packing example, in map order, behind 128 MiB of free memory.
const std::vector<fake::region> packing_example = {
    {EfiConventionalMemory, 0x80000000, 0x8000},
    {EfiRuntimeServicesData, 0x8F000000, 0x400, RUNTIME},
    {EfiBootServicesData, 0x8FD00000, 0x10},
    {EfiRuntimeServicesCode, 0x8FE12000, 3, RUNTIME},
    {EfiRuntimeServicesData, 0x90000000, 1, RUNTIME},
    {EfiRuntimeServicesCode, 0x90200000, 0x200, RUNTIME},
};
// Regions follow one another from 0x20000000, aligned to 64 KiB or, for large ones, 2 MiB. The
// first takes 4 MiB and ends at 0x20400000. The second keeps its offset of 0x2000 within 64 KiB,
// giving 0x20402000, and ends at 0x20405000. The one-page third moves up to the next 64 KiB
// boundary, 0x20410000. The fourth, 2 MiB long and aligned to 2 MiB, goes to 0x20600000.
const uint64_t packed_addresses[] = {0x20000000, 0x20402000, 0x20410000, 0x20600000};

// A value of another length gives 0 instead of a read past its end. That includes the six
// characters of "(none)", which chosen() returns for an absent property.
uint64_t u64_of(const std::string& value) {
    return value.size() == 8 ? fdt64_ld(reinterpret_cast<const fdt64_t*>(value.data())) : 0;
}
uint32_t u32_of(const std::string& value) {
    return value.size() == 4 ? fdt32_ld(reinterpret_cast<const fdt32_t*>(value.data())) : 0;
}

// The road's last step, each run on a firmware of its own (a successful run ends its boot
// services), with descriptors of 48 bytes as EDK2 gives them.
class boot_tree_test : public ::testing::Test {
  protected:
    boot_tree_test() { fresh_firmware(); }
    // The stub's globals outlive the fixture, so they go back to their values at load for the next
    // test.
    ~boot_tree_test() override { write_stub_globals(globals_at_load); }

    void fresh_firmware(const std::vector<fake::region>& regions = packing_example) {
        write_stub_globals(globals_at_load);
        fw.reset();
        fw = std::make_unique<fake::firmware>();
        system_table = fw->system_table();
        fw->set_memory_map(regions);
        // A size and a version of their own, so that either one written as a constant shows.
        fw->set_descriptor_layout(48, 2);
    }
    EFI_STATUS build(const char* command_line, const void* given = nullptr, uint32_t size = 0,
                     uint64_t initrd_start = 0, uint64_t initrd_size = 0) {
        new_tree = UNTOUCHED;
        return build_boot_tree_and_exit(fw->image_handle(), &new_tree, initrd_start, initrd_size,
                                        command_line, given, size);
    }
    void* tree() { return reinterpret_cast<void*>(static_cast<uintptr_t>(new_tree)); }
    std::string chosen(const char* name) {
        int len = 0;
        const void* value = fdt_getprop(tree(), fdt_path_offset(tree(), "/chosen"), name, &len);
        return value ? std::string(static_cast<const char*>(value), len) : "(none)";
    }
    std::vector<std::string> chosen_names() {
        std::vector<std::string> names;
        for (const tree_entry& e : list_tree(tree()))
            if (e.path == "/chosen" && !e.property.empty()) names.push_back(e.property);
        return names;
    }
    // The final map as the tree names it, descriptor by descriptor.
    std::vector<EFI_MEMORY_DESCRIPTOR*> final_map() {
        auto* bytes = reinterpret_cast<uint8_t*>(
            static_cast<uintptr_t>(u64_of(chosen("quarn,uefi-mmap-start"))));
        uint32_t size = u32_of(chosen("quarn,uefi-mmap-size"));
        uint32_t stride = u32_of(chosen("quarn,uefi-mmap-desc-size"));
        std::vector<EFI_MEMORY_DESCRIPTOR*> descriptors;
        for (uint32_t offset = 0; stride && offset < size; offset += stride)
            descriptors.push_back(reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes + offset));
        return descriptors;
    }
    // The other descriptors keep the VirtualStart that the firmware gave them.
    std::vector<uint64_t> runtime_virtual_starts(uint64_t others = 0) {
        std::vector<uint64_t> starts;
        for (EFI_MEMORY_DESCRIPTOR* d : final_map())
            if (d->Attribute & RUNTIME)
                starts.push_back(d->VirtualStart);
            else
                EXPECT_EQ(d->VirtualStart, others);
        return starts;
    }
    std::vector<uint64_t> runtime_physical_starts() {
        std::vector<uint64_t> starts;
        for (EFI_MEMORY_DESCRIPTOR* d : final_map())
            if (d->Attribute & RUNTIME) starts.push_back(d->PhysicalStart);
        return starts;
    }
    // The start succeeded: boot services ended, and only the tree and both map buffers stay.
    void expect_handed_over() {
        EXPECT_TRUE(fw->boot_services_exited());
        EXPECT_EQ(fw->output_utf8(), EXITING);
        ASSERT_EQ(fdt_check_header(tree()), 0);
        EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
        EXPECT_EQ(fdt_totalsize(tree()), fdt_off_dt_strings(tree()) + fdt_size_dt_strings(tree()))
            << "not packed";
        ASSERT_EQ(fw->page_blocks().size(), 1u);
        EXPECT_EQ(fw->page_blocks()[0].address, new_tree);
        EXPECT_EQ(fw->page_blocks()[0].size, 0x200000u);
        EXPECT_EQ(fw->pool_blocks().size(), 2u);
        EXPECT_EQ(u32_of(chosen("quarn,uefi-mmap-size")), fw->memory_map().size() * 48);
        EXPECT_EQ(chosen("quarn,uefi-mmap-desc-size"), be32(48));
        EXPECT_EQ(chosen("quarn,uefi-mmap-desc-ver"), be32(2));
        EXPECT_EQ(chosen("quarn,uefi-system-table"),
                  be64(reinterpret_cast<uintptr_t>(fw->system_table())));
    }
    // The start failed with the messages: nothing held, boot services still there.
    void expect_failure(EFI_STATUS result, EFI_STATUS expected, const std::string& output) {
        EXPECT_EQ(result, expected);
        EXPECT_EQ(fw->output_utf8(), output);
        EXPECT_EQ(fw->leaks(), "");
        EXPECT_FALSE(fw->boot_services_exited());
    }

    std::unique_ptr<fake::firmware> fw;
    uint32_t new_tree = UNTOUCHED;
};

TEST_F(boot_tree_test, without_a_tree_the_hand_over_tree_is_exactly_the_new_one) {
    ASSERT_EQ(build("console=ttyAMA0 quiet", nullptr, 0, 0x84000000, 0x1000), EFI_SUCCESS);
    expect_handed_over();
    EXPECT_EQ(
        fw->call_log(),
        (std::vector<service>{service::AllocatePool, service::GetMemoryMap, service::OutputString,
                              service::OutputString, service::AllocatePages, service::AllocatePool,
                              service::GetMemoryMap, service::ExitBootServices,
                              service::SetVirtualAddressMap}));
    const std::string mmap_start = chosen("quarn,uefi-mmap-start");
    EXPECT_EQ(fw->pool_blocks().size(), 2u);
    // Written in the order below; libfdt places each new property first in its node.
    std::vector<tree_entry> expected = {
        {"/", "", ""},
        {"/", "#size-cells", be32(2)},
        {"/", "#address-cells", be32(2)},
        {"/chosen", "", ""},
        {"/chosen", "quarn,uefi-mmap-desc-ver", be32(2)},
        {"/chosen", "quarn,uefi-mmap-desc-size", be32(48)},
        {"/chosen", "quarn,uefi-mmap-size", be32(fw->memory_map().size() * 48)},
        {"/chosen", "quarn,uefi-mmap-start", mmap_start},
        {"/chosen", "quarn,uefi-system-table", be64(reinterpret_cast<uintptr_t>(system_table))},
        {"/chosen", "quarn,initrd-end", be64(0x84001000)},
        {"/chosen", "quarn,initrd-start", be64(0x84000000)},
        {"/chosen", "bootargs", std::string("console=ttyAMA0 quiet", 22)},
    };
    EXPECT_EQ(list_tree(tree()), expected);
    // The final map is one of the two pool blocks that stay.
    uint64_t final_address = u64_of(mmap_start);
    std::vector<fake::held_block> pool = fw->pool_blocks();
    EXPECT_TRUE(std::any_of(pool.begin(), pool.end(),
                            [&](const fake::held_block& b) { return b.address == final_address; }));
}

TEST_F(boot_tree_test, runtime_regions_are_packed_and_handed_to_set_virtual_address_map) {
    ASSERT_EQ(build(nullptr), EFI_SUCCESS);
    expect_handed_over();
    EXPECT_EQ(runtime_virtual_starts(),
              std::vector<uint64_t>(std::begin(packed_addresses), std::end(packed_addresses)));
    ASSERT_EQ(fw->virtual_map_calls().size(), 1u);
    const fake::virtual_map_call& call = fw->virtual_map_calls()[0];
    EXPECT_EQ(call.map_size, 4u * 48);
    EXPECT_EQ(call.descriptor_size, 48u);
    EXPECT_EQ(call.version, 2u);
    // Whole copies of the final map's runtime descriptors, in the first map's buffer.
    std::vector<uint8_t> runtime;
    for (EFI_MEMORY_DESCRIPTOR* d : final_map())
        if (d->Attribute & RUNTIME) {
            auto* bytes = reinterpret_cast<uint8_t*>(d);
            runtime.insert(runtime.end(), bytes, bytes + 48);
        }
    EXPECT_EQ(call.map, runtime);
    uint64_t final_address = u64_of(chosen("quarn,uefi-mmap-start"));
    for (const fake::held_block& b : fw->pool_blocks())
        if (b.address != final_address)
            EXPECT_EQ(
                std::memcmp(reinterpret_cast<void*>(b.address), runtime.data(), runtime.size()), 0);
}

TEST_F(boot_tree_test, novamap_flat_map_and_a_failing_set_virtual_address_map) {
    struct row {
        const char* what;
        uint8_t novamap, flat;
        bool fails;
        uint32_t virtual_map_calls;
    } rows[] = {
        {"novamap", 1, 0, false, 0},
        {"flat map", 0, 1, false, 1},
        {"SetVirtualAddressMap fails", 0, 0, true, 1},
    };
    // A value that the firmware left in the final map's other descriptors, seen only when the
    // road reaches SetVirtualAddressMap.
    constexpr uint64_t FIRMWARE_VALUE = 0x5A5A000;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_firmware();
        opt_novamap = r.novamap;
        flat_runtime_map = r.flat;
        fw->before_call(service::SetVirtualAddressMap, 1, [&] {
            for (EFI_MEMORY_DESCRIPTOR* d : final_map())
                if (!(d->Attribute & RUNTIME)) d->VirtualStart = FIRMWARE_VALUE;
        });
        if (r.fails) fw->fail_call(service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
        ASSERT_EQ(build(nullptr), EFI_SUCCESS);
        expect_handed_over();
        EXPECT_EQ(fw->calls(service::SetVirtualAddressMap), r.virtual_map_calls);
        std::vector<uint64_t> expected =
            r.fails ? std::vector<uint64_t>(4, 0) : runtime_physical_starts();
        EXPECT_EQ(runtime_virtual_starts(r.virtual_map_calls ? FIRMWARE_VALUE : 0), expected);
        if (r.flat) {
            ASSERT_EQ(fw->virtual_map_calls().size(), 1u);
            EXPECT_EQ(fw->virtual_map_calls()[0].map_size, 4u * 48);
        }
    }
}

TEST_F(boot_tree_test, chosen_follows_the_command_line_and_the_initial_ram_disk) {
    const std::vector<std::string> always = {"quarn,uefi-system-table", "quarn,uefi-mmap-start",
                                             "quarn,uefi-mmap-size", "quarn,uefi-mmap-desc-size",
                                             "quarn,uefi-mmap-desc-ver"};
    struct row {
        const char* command_line;
        uint64_t initrd_start, initrd_size;
        std::string initrd_end; // empty: no initial RAM disk properties
    } rows[] = {
        {"root=/dev/vda", 0x84000000, 0x1000, be64(0x84001000)},
        {"", 0x84000000, 0, ""},
        {nullptr, 0x80000000, 0x80000000, std::string("\0\0\0\1\0\0\0\0", 8)},
    };
    // The end is start plus size in 64 bits: 0x80000000 + 0x80000000 gives 0x100000000, which
    // would be zero in 32 bits. A size of zero leaves out both properties even though a start is
    // given.
    for (const row& r : rows) {
        SCOPED_TRACE(r.command_line ? r.command_line : "(null)");
        fresh_firmware();
        ASSERT_EQ(build(r.command_line, nullptr, 0, r.initrd_start, r.initrd_size), EFI_SUCCESS);
        expect_handed_over();
        std::vector<std::string> names;
        // A null and an empty command line have the same effect: no bootargs property is created.
        bool bootargs = r.command_line && *r.command_line;
        if (bootargs) names.push_back("bootargs");
        if (!r.initrd_end.empty())
            names.insert(names.end(), {"quarn,initrd-start", "quarn,initrd-end"});
        names.insert(names.end(), always.begin(), always.end());
        std::reverse(names.begin(), names.end()); // each new property goes first
        EXPECT_EQ(chosen_names(), names);
        if (bootargs) EXPECT_EQ(chosen("bootargs"), std::string(r.command_line) + '\0');
        if (!r.initrd_end.empty()) {
            EXPECT_EQ(chosen("quarn,initrd-start"), be64(r.initrd_start));
            EXPECT_EQ(chosen("quarn,initrd-end"), r.initrd_end);
        }
    }
}

// The given tree's entries, without the properties of "/chosen" that the hand-over writes.
std::vector<tree_entry> kept_entries(const void* blob) {
    static const std::vector<std::string> written = {"bootargs",
                                                     "quarn,initrd-start",
                                                     "quarn,initrd-end",
                                                     "quarn,uefi-system-table",
                                                     "quarn,uefi-mmap-start",
                                                     "quarn,uefi-mmap-size",
                                                     "quarn,uefi-mmap-desc-size",
                                                     "quarn,uefi-mmap-desc-ver"};
    std::vector<tree_entry> kept;
    // The entry of the "/chosen" node itself has an empty property name, so it stays in the list.
    // A property of the same name in another node stays as well.
    for (const tree_entry& e : list_tree(blob))
        if (e.path != "/chosen" ||
            std::find(written.begin(), written.end(), e.property) == written.end())
            kept.push_back(e);
    return kept;
}

TEST_F(boot_tree_test, a_given_tree_keeps_every_node_and_property_but_its_reservations) {
    struct row {
        const char* command_line;
        std::string bootargs;
    } rows[] = {
        {nullptr, std::string("console=ttyAMA0 old", 20)},
        {"", std::string("console=ttyAMA0 old", 20)},
        {"root=/dev/vda", std::string("root=/dev/vda", 14)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command_line ? r.command_line : "(null)");
        fresh_firmware();
        test_tree given("firmware_tree");
        ASSERT_EQ(fdt_num_mem_rsv(given.blob()), 3);
        ASSERT_EQ(build(r.command_line, given.blob(), given.size()), EFI_SUCCESS);
        expect_handed_over();
        EXPECT_EQ(kept_entries(tree()), kept_entries(given.blob()));
        EXPECT_EQ(chosen("bootargs"), r.bootargs);
        // Old values of other lengths take the lengths of the hand-over, in their places; new
        // properties go first.
        EXPECT_EQ(chosen("quarn,uefi-mmap-start").size(), 8u);
        EXPECT_EQ(chosen("quarn,uefi-mmap-desc-ver"), be32(2));
        EXPECT_EQ(chosen_names(),
                  (std::vector<std::string>{"quarn,uefi-mmap-desc-size", "quarn,uefi-mmap-size",
                                            "quarn,uefi-system-table", "bootargs", "rng-seed",
                                            "quarn,uefi-mmap-start", "quarn,uefi-mmap-desc-ver",
                                            "stdout-path"}));
    }
}

TEST_F(boot_tree_test, a_given_tree_without_chosen_gets_one) {
    test_tree given("no_chosen");
    // A size of 0 means that the length is not known, and the tree's own header is relied on.
    ASSERT_EQ(build(nullptr, given.blob(), 0), EFI_SUCCESS);
    expect_handed_over();
    std::vector<tree_entry> others;
    for (const tree_entry& e : list_tree(tree()))
        if (e.path != "/chosen") others.push_back(e);
    // The given tree has no "/chosen", so its complete list must equal the new tree's list without
    // that node.
    EXPECT_EQ(others, list_tree(given.blob()));
}

TEST_F(boot_tree_test, the_given_size_must_cover_the_tree) {
    test_tree given("firmware_tree");
    struct row {
        uint32_t size;
        bool passes;
    } rows[] = {{0, true}, {given.size(), true}, {given.size() - 1, false}};
    // One byte less than the tree's size is enough for a refusal. EXITING comes first in the
    // expected output because that message is printed before the tree is built.
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        fresh_firmware();
        EFI_STATUS result = build(nullptr, given.blob(), r.size);
        if (r.passes) {
            EXPECT_EQ(result, EFI_SUCCESS);
            expect_handed_over();
        } else {
            expect_failure(result, EFI_LOAD_ERROR,
                           EXITING + "EFI stub: ERROR: Truncated device tree! foo!\r\n" +
                               CONSTRUCTION_FAILED);
        }
    }
}

TEST_F(boot_tree_test, a_tree_that_cannot_be_built_releases_everything) {
    test_tree bad_magic("placeholders");
    // Inverts the first magic byte, 0xD0, to 0x2F. The second tree keeps its magic but claims
    // version 1, older than libfdt accepts. The oversized tree has a valid header, so its failure
    // prints no header message.
    reinterpret_cast<uint8_t*>(bad_magic.blob())[0] ^= 0xFF;
    test_tree bad_version("placeholders");
    fdt_set_version(bad_version.blob(), 1);
    test_tree oversized("oversized");
    const std::string not_valid = "EFI stub: ERROR: Device Tree header not valid!\r\n";
    struct row {
        const char* what;
        test_tree& given;
        std::string messages;
    } rows[] = {
        {"bad magic", bad_magic, not_valid + CONSTRUCTION_FAILED},
        {"bad version", bad_version, not_valid + CONSTRUCTION_FAILED},
        {"too large for 2 MiB", oversized, CONSTRUCTION_FAILED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_firmware();
        expect_failure(build("quiet", r.given.blob(), r.given.size()), EFI_LOAD_ERROR,
                       EXITING + r.messages);
        EXPECT_NE(new_tree, UNTOUCHED); // it held the buffer, now given back
    }
}

TEST_F(boot_tree_test, fewer_known_bytes_than_a_header_are_not_read_as_one) {
    // A whole valid header lies there, but only 39 of its bytes are known to be readable.
    test_tree given("placeholders");
    // The header has ten 32-bit fields, 40 bytes, so 39 is one byte short of it.
    expect_failure(build(nullptr, given.blob(), 39), EFI_LOAD_ERROR,
                   EXITING + "EFI stub: ERROR: Device Tree header not valid!\r\n" +
                       CONSTRUCTION_FAILED);
}

TEST_F(boot_tree_test, failures_before_and_at_the_exit_release_everything) {
    struct row {
        const char* what;
        service s;
        uint32_t nth;
        EFI_STATUS status, result;
        std::string output;
        bool new_tree_written;
    } rows[] = {
        {"the first read of the map", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n", false},
        {"the tree's buffer", service::AllocatePages, 1, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
         EXITING + "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n", false},
        {"the final read of the map", service::AllocatePool, 2, EFI_OUT_OF_RESOURCES,
         EFI_LOAD_ERROR, EXITING + "EFI stub: ERROR: Exit boot services failed.\r\n", true},
        {"a stale key on both calls", service::ExitBootServices, 0, EFI_INVALID_PARAMETER,
         EFI_LOAD_ERROR, EXITING + "EFI stub: ERROR: Exit boot services failed.\r\n", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_firmware();
        // An nth of 0 stands for every call. The stale key needs that, since a single failure
        // would be made good by the second attempt.
        if (r.nth)
            fw->fail_call(r.s, r.nth, r.status);
        else
            fw->fail_every_call(r.s, r.status);
        // A failed first read passes on the firmware's status and comes before EXITING; the later
        // failures all end as EFI_LOAD_ERROR.
        expect_failure(build("quiet"), r.result, r.output);
        EXPECT_EQ(new_tree != UNTOUCHED, r.new_tree_written);
    }
    // Looks at the firmware of the last row, so the stale-key case has to stay last. Two calls
    // mean one retry and no more.
    EXPECT_EQ(fw->calls(service::ExitBootServices), 2u);
}

TEST_F(boot_tree_test, a_stale_key_on_the_first_call_records_the_map_read_again) {
    void* firmware_block = nullptr;
    uint32_t size_at_first_exit = 0;
    // The allocation changes the map after its key was read, so the first ExitBootServices call
    // fails and the map has to be read again.
    fw->before_call(service::ExitBootServices, 1, [&] {
        size_at_first_exit = static_cast<uint32_t>(fw->memory_map().size() * 48);
        EXPECT_EQ(fw->allocate_pool(EfiBootServicesData, 64, &firmware_block), EFI_SUCCESS);
    });
    ASSERT_EQ(build("quiet"), EFI_SUCCESS);
    EXPECT_EQ(fw->calls(service::ExitBootServices), 2u);
    // The extra block changes the number of descriptors, so an equal size would mean that the tree
    // still describes the first reading.
    EXPECT_NE(u32_of(chosen("quarn,uefi-mmap-size")), size_at_first_exit);
    ASSERT_EQ(fw->virtual_map_calls().size(), 1u);
    EXPECT_EQ(fw->virtual_map_calls()[0].map_size, 4u * 48); // counted afresh
    // expect_handed_over() does not fit here, because the block taken in the hook is still held as
    // a third pool block. It is freed below before the blocks are counted.
    EXPECT_TRUE(fw->boot_services_exited());
    EXPECT_EQ(u32_of(chosen("quarn,uefi-mmap-size")), fw->memory_map().size() * 48);
    fw->free_pool(firmware_block);
    EXPECT_EQ(fw->pool_blocks().size(), 2u);
    EXPECT_EQ(fw->page_blocks().size(), 1u);
}

// The runtime map's room is the whole buffer of the first read, which holds spare descriptors
// beyond the first map: copies that outgrow the buffer stop the road before the exit, copies
// that outgrow only the first map do not.
TEST_F(boot_tree_test, runtime_descriptors_must_fit_the_first_buffer_but_not_the_first_map) {
    struct row {
        uint64_t runtime_regions;
        bool fits;
    } rows[] = {
        // 14 regions fit the buffer of 1280 bytes at 48 bytes each, but not at 96.
        {14, false},
        // 3 regions of 96 bytes outgrow the first map of 4 descriptors of 48, not the buffer.
        {3, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.runtime_regions);
        std::vector<fake::region> regions = {{EfiConventionalMemory, 0x80000000, 0x8000}};
        for (uint64_t i = 0; i < r.runtime_regions; ++i)
            regions.push_back({EfiRuntimeServicesData, 0x8F000000 + i * 0x20000, 1, RUNTIME});
        fresh_firmware(regions);
        // From the final read on, the firmware uses descriptors of 96 bytes.
        fw->before_call(service::GetMemoryMap, 2, [&] { fw->set_descriptor_layout(96, 1); });
        if (r.fits) {
            ASSERT_EQ(build("quiet"), EFI_SUCCESS);
            ASSERT_EQ(fw->virtual_map_calls().size(), 1u);
            EXPECT_EQ(fw->virtual_map_calls()[0].map_size, r.runtime_regions * 96);
        } else {
            expect_failure(build("quiet"), EFI_LOAD_ERROR,
                           EXITING + "EFI stub: ERROR: Exit boot services failed.\r\n");
            EXPECT_EQ(fw->calls(service::ExitBootServices), 0u);
        }
    }
}

} // namespace
