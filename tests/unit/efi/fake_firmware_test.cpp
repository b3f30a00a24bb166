// The fake firmware's own behaviour, where the stub's tests rely on it.
#include "efi/console.h"
#include "tests/unit/efi/stub_test.h"

#include <gtest/gtest-spi.h>

#include <cstring>

namespace {

using fake::service;

constexpr uint64_t RAM = fake::DEFAULT_RAM_START;

class fake_firmware_test : public ::testing::Test {
  protected:
    fake::firmware fw;
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
};

TEST_F(fake_firmware_test, services_are_thumb_code_called_from_arm_code) {
    // On ARM, bit 0 of a function's address tells an interworking branch which state to enter: set
    // for Thumb, clear for ARM. The lambda keeps that bit of the pointer.
    auto is_thumb = [](auto function) { return reinterpret_cast<uintptr_t>(function) & 1; };
    EXPECT_TRUE(is_thumb(bs->AllocatePool));
    EXPECT_TRUE(is_thumb(bs->LocateProtocol));
    EXPECT_TRUE(is_thumb(fw.system_table()->RuntimeServices->GetVariable));
    EXPECT_TRUE(is_thumb(fw.system_table()->ConOut->OutputString));
    EXPECT_FALSE(is_thumb(&console_write_utf16));
    EXPECT_FALSE(is_thumb(&find_configuration_table));

    // console_write_utf16 is given no table, so it reaches the firmware through this global. The
    // global is cleared afterwards because fw dies with the fixture and would leave it dangling.
    system_table = fw.system_table();
    console_write_utf16(u"interworking");
    system_table = nullptr;
    EXPECT_EQ(fw.output(), std::vector<std::u16string>{u"interworking"});
}

// Reads the map with the usual pair of calls: a zero size makes the firmware answer with the size
// it needs, and the second call fills a buffer of that size. The buffer comes from the test's own
// heap, not from AllocatePool, so reading does not change the map. The key handed back is that of
// the second call.
std::vector<EFI_MEMORY_DESCRIPTOR> read_map(EFI_BOOT_SERVICES* bs, uint32_t descriptor_size,
                                            UINTN* key) {
    UINTN size = 0, got_descriptor_size = 0;
    uint32_t version = 0;
    EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, key, &got_descriptor_size, &version),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(got_descriptor_size, descriptor_size);
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), key,
                               &got_descriptor_size, &version),
              EFI_SUCCESS);
    EXPECT_EQ(version, 7u);
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    // The step is the firmware's descriptor size, which may exceed the struct: with 48-byte
    // descriptors the second entry starts at 48, beyond sizeof d. Stepping by sizeof would read
    // padding as an entry.
    for (size_t at = 0; at < size; at += descriptor_size) {
        EFI_MEMORY_DESCRIPTOR d;
        std::memcpy(&d, buffer.data() + at, sizeof d);
        map.push_back(d);
    }
    return map;
}

TEST_F(fake_firmware_test, page_allocations_split_and_merge_the_map_in_its_order) {
    // The regions are not in address order: the lowest comes last, so its pieces are expected from
    // index 2 on. A map sorted by address would fail the checks below.
    fw.set_memory_map({{EfiConventionalMemory, RAM + 0x100000, 0x100},
                       {EfiRuntimeServicesData, RAM + 0x200000, 1, EFI_MEMORY_RUNTIME},
                       {EfiConventionalMemory, RAM, 0x100}});
    fw.set_descriptor_layout(48, 7);
    UINTN key_before;
    read_map(bs, 48, &key_before);

    EFI_PHYSICAL_ADDRESS at = RAM + 0x10000;
    ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 2, &at), EFI_SUCCESS);
    UINTN key;
    auto map = read_map(bs, 48, &key);
    EXPECT_NE(key, key_before);
    // The 0x100 free pages at RAM become three entries: 0x10 free pages, the 2 claimed, and 0x100
    // - 0x12 = 0xEE free ones. With the two other regions that makes five.
    ASSERT_EQ(map.size(), 5u);
    EXPECT_EQ(map[2].PhysicalStart, RAM);
    EXPECT_EQ(map[2].NumberOfPages, 0x10u);
    EXPECT_EQ(map[3].Type, EfiLoaderData);
    EXPECT_EQ(map[3].PhysicalStart, RAM + 0x10000);
    EXPECT_EQ(map[3].NumberOfPages, 2u);
    EXPECT_EQ(map[4].NumberOfPages, 0x100u - 0x12);
    EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &at), EFI_NOT_FOUND);

    // Any part of an allocation can be given back; what is free merges again.
    EXPECT_EQ(bs->FreePages(RAM + 0x11000, 1), EFI_SUCCESS);
    EXPECT_EQ(bs->FreePages(RAM + 0x11000, 1), EFI_NOT_FOUND);
    EXPECT_EQ(fw.page_blocks().size(), 1u);
    EXPECT_EQ(bs->FreePages(RAM + 0x10000, 1), EFI_SUCCESS);
    EXPECT_EQ(fw.leaks(), "");
    EXPECT_EQ(read_map(bs, 48, &key).size(), 3u);

    // Without an address the highest place below the limit is taken.
    at = RAM + 0x80FFF;
    // The limit is the last byte allowed, not the first one refused. RAM + 0x80FFF ends a page, so
    // 0x10 pages may reach up to RAM + 0x81000 and start at RAM + 0x71000.
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 0x10, &at), EFI_SUCCESS);
    EXPECT_EQ(at, RAM + 0x71000);
    at = RAM + 0xFFF;
    EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &at), EFI_NOT_FOUND);
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 0x1000, &at),
              EFI_OUT_OF_RESOURCES);
}

TEST_F(fake_firmware_test, pool_blocks_take_pages_of_their_type_and_guard_their_end) {
    UINTN key_before = fw.map_key();
    void* block;
    ASSERT_EQ(bs->AllocatePool(EfiACPIReclaimMemory, 100, &block), EFI_SUCCESS);
    // Pool memory is carved out of pages, so even 100 bytes change the map and make a key read
    // earlier stale.
    EXPECT_NE(fw.map_key(), key_before);
    ASSERT_EQ(fw.pool_blocks().size(), 1u);
    EXPECT_EQ(fw.pool_blocks()[0].type, EfiACPIReclaimMemory);
    EXPECT_EQ(fw.pool_blocks()[0].size, 100u);
    EXPECT_NE(fw.leaks(), "");
    EXPECT_EQ(bs->FreePool(static_cast<char*>(block) + 8), EFI_INVALID_PARAMETER);

    // Index 100 is the first byte after the 100 asked for. FreePool finds it changed and reports a
    // test failure, which the macro expects, yet it still frees the block: the map is a single
    // region again.
    static_cast<char*>(block)[100] = 0;
    EXPECT_NONFATAL_FAILURE(bs->FreePool(block), "written past the end");
    EXPECT_EQ(fw.leaks(), "");
    EXPECT_EQ(fw.memory_map().size(), 1u);
}

TEST_F(fake_firmware_test, configuration_tables_are_installed_replaced_and_removed) {
    constexpr EFI_GUID guid = {1, 2, 3, {4}};
    int first, second;
    // A null table means removal, and nothing is installed under this GUID yet.
    EXPECT_EQ(bs->InstallConfigurationTable(&guid, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(bs->InstallConfigurationTable(&guid, &first), EFI_SUCCESS);
    EXPECT_EQ(bs->InstallConfigurationTable(&guid, &second), EFI_SUCCESS);
    EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 1u);
    EXPECT_EQ(fw.system_table()->ConfigurationTable[0].VendorTable, &second);
    EXPECT_EQ(bs->InstallConfigurationTable(&guid, nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 0u);
    EXPECT_EQ(fw.configuration_table(guid), nullptr);
}

TEST_F(fake_firmware_test, faults_and_actions_hit_the_chosen_calls) {
    // Call numbers count from 1. The failing call takes a number too, so the action set for call 3
    // runs at blocks[2].
    fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
    int actions = 0;
    fw.before_call(service::AllocatePool, 3, [&] { ++actions; });
    void* blocks[3];
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[0]), EFI_SUCCESS);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[1]), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[2]), EFI_SUCCESS);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(fw.pool_blocks().size(), 2u);
    fw.fail_every_call(service::FreePool, EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->FreePool(blocks[0]), EFI_INVALID_PARAMETER);
    fw.clear_faults();
    // The refused FreePool left the block held, so it can be freed now that the faults are
    // cleared.
    EXPECT_EQ(bs->FreePool(blocks[0]), EFI_SUCCESS);
    EXPECT_EQ(bs->FreePool(blocks[2]), EFI_SUCCESS);
    EXPECT_EQ(fw.calls(service::AllocatePool), 3u);
    EXPECT_EQ(fw.calls(service::FreePool), 3u);
    EXPECT_EQ(fw.call_log().size(), 6u);
}

// A stub that repeats a call for ever fails in a moment, not at the test's time-out.
TEST_F(fake_firmware_test, a_service_called_past_any_sane_number_ends_the_program) {
    // EXPECT_DEATH runs the loop in a child process, so neither the calls nor the exit touch this
    // one. The 10001st call ends the child, well before the loop's 20000.
    EXPECT_DEATH(for (int i = 0; i < 20000; ++i) bs->Stall(0),
                 "fake firmware: Stall called 10001 times in "
                 "fake_firmware_test.a_service_called_past_any_sane_number_ends_the_program");
}

TEST_F(fake_firmware_test, waiting_moves_the_clock_to_the_first_key_or_timer) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = fw.system_table()->ConIn;
    EFI_EVENT timer;
    ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    // Timer periods are in units of 100 ns, whereas queue_key, Stall and the fake's clock use
    // microseconds: 10'000'000 here is 1'000'000 there.
    ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 10'000'000), EFI_SUCCESS); // one second
    EFI_EVENT events[2] = {con_in->WaitForKey, timer};
    UINTN index = 9;

    // The key is due at 250'000 microseconds, before the timer, so the first wait ends with index
    // 0 and the clock moves just that far.
    fw.queue_key({0, u'k'}, 250'000);
    ASSERT_EQ(bs->WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(fw.now_microseconds(), 250'000u);
    EFI_INPUT_KEY key;
    ASSERT_EQ(con_in->ReadKeyStroke(con_in, &key), EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, u'k');
    EXPECT_EQ(con_in->ReadKeyStroke(con_in, &key), EFI_NOT_READY);

    // The key has been read, so the timer has to end this wait. Its second runs from SetTimer, not
    // from this call: the clock reaches 1'000'000, not 1'250'000.
    ASSERT_EQ(bs->WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(fw.now_microseconds(), 1'000'000u);
    EXPECT_NE(fw.leaks(), "");
    EXPECT_EQ(bs->CloseEvent(timer), EFI_SUCCESS);
    EXPECT_EQ(fw.leaks(), "");
    EXPECT_EQ(bs->Stall(5), EFI_SUCCESS);
    EXPECT_EQ(fw.now_microseconds(), 1'000'005u);
}

TEST_F(fake_firmware_test, device_paths_match_their_longest_leading_part) {
    constexpr EFI_GUID protocol = {7, 7, 7, {7}};
    // A node is type, subtype, a 16-bit little-endian length that counts the 4-byte header, then
    // data. The end node has length 4, the bus node 6, and the node added for the disk 5.
    const std::vector<uint8_t> end = {0x7F, 0xFF, 4, 0};
    std::vector<uint8_t> bus = {1, 1, 6, 0, 0xAA, 0xBB};
    std::vector<uint8_t> disk = bus;
    disk.insert(disk.end(), {4, 3, 5, 0, 0xCC});
    // Takes its argument by value, so bus and disk stay without an end node; bus.size() is then
    // the 6 bytes that a match on the bus consumes.
    auto with_end = [&](std::vector<uint8_t> p) {
        p.insert(p.end(), end.begin(), end.end());
        return p;
    };
    EFI_HANDLE bus_handle = fw.add_handle(), disk_handle = fw.add_handle();
    int bus_interface, disk_interface;
    fw.install_device_path(bus_handle, with_end(bus));
    fw.install_protocol(bus_handle, protocol, &bus_interface);
    fw.install_device_path(disk_handle, with_end(disk));

    std::vector<uint8_t> wanted = with_end(disk);
    auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
    EFI_HANDLE found = nullptr;
    // The disk's own path would match further, but its handle lacks the protocol so far, so the
    // bus is found. The call moves path past the 6 matched bytes to the disk's node, which is why
    // path is set back before the next search.
    ASSERT_EQ(bs->LocateDevicePath(&protocol, &path, &found), EFI_SUCCESS);
    EXPECT_EQ(found, bus_handle);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(path), wanted.data() + bus.size());

    fw.install_protocol(disk_handle, protocol, &disk_interface);
    path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
    ASSERT_EQ(bs->LocateDevicePath(&protocol, &path, &found), EFI_SUCCESS);
    EXPECT_EQ(found, disk_handle);
    EXPECT_EQ(path->Type, 0x7F);

    constexpr EFI_GUID other = {8, 8, 8, {8}};
    EXPECT_EQ(bs->LocateDevicePath(&other, &path, &found), EFI_NOT_FOUND);
}

TEST_F(fake_firmware_test, handles_are_located_by_protocol_in_their_order) {
    constexpr EFI_GUID protocol = {5, 5, 5, {5}};
    EFI_HANDLE a = fw.add_handle(), b = fw.add_handle();
    int ia, ib;
    // Installed on b before a, yet a must come first below: the order is that in which the handles
    // were added.
    fw.install_protocol(b, protocol, &ib);
    fw.install_protocol(a, protocol, &ia);
    UINTN size = 0;
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &protocol, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
    EFI_HANDLE found[2];
    ASSERT_EQ(bs->LocateHandle(ByProtocol, &protocol, nullptr, &size, found), EFI_SUCCESS);
    EXPECT_EQ(found[0], a);
    EXPECT_EQ(found[1], b);
    void* interface;
    EXPECT_EQ(bs->LocateProtocol(&protocol, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &ia);
    EXPECT_EQ(bs->HandleProtocol(b, &protocol, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &ib);
    constexpr EFI_GUID other = {6, 6, 6, {6}};
    // The two lookups fail differently: a handle without the protocol gives EFI_UNSUPPORTED, a
    // search that finds no handle gives EFI_NOT_FOUND.
    EXPECT_EQ(bs->HandleProtocol(b, &other, &interface), EFI_UNSUPPORTED);
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &other, nullptr, &size, found), EFI_NOT_FOUND);
}

TEST_F(fake_firmware_test, variables_answer_with_their_size_and_attributes) {
    constexpr EFI_GUID vendor = {9, 9, 9, {9}};
    fw.set_variable(u"Mode", vendor, 6, {1, 2});
    EFI_RUNTIME_SERVICES* rt = fw.system_table()->RuntimeServices;
    uint8_t data[2] = {};
    uint32_t attributes = 0;
    // One byte less than the variable holds. The refused call raises size to 2, and the next call
    // relies on that.
    UINTN size = 1;
    EXPECT_EQ(rt->GetVariable(u"Mode", &vendor, &attributes, &size, data), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(rt->GetVariable(u"Mode", &vendor, &attributes, &size, data), EFI_SUCCESS);
    EXPECT_EQ(attributes, 6u);
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(rt->GetVariable(u"Mod", &vendor, nullptr, &size, data), EFI_NOT_FOUND);
}

TEST_F(fake_firmware_test, boot_services_end_with_the_current_map_key) {
    // Taken before the key changes, so it is stale at the first ExitBootServices. That call is
    // refused and boot services go on, which is why the virtual map is still unsupported after it.
    UINTN key = fw.map_key();
    fw.change_map_key();
    EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), key), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.system_table()->RuntimeServices->SetVirtualAddressMap(0, 40, 1, nullptr),
              EFI_UNSUPPORTED);
    EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
    EXPECT_TRUE(fw.boot_services_exited());
    void* block;
    EXPECT_NONFATAL_FAILURE(bs->AllocatePool(EfiLoaderData, 8, &block), "after ExitBootServices");
    EFI_MEMORY_DESCRIPTOR runtime = {EfiRuntimeServicesData, 0, RAM, 0x20000000, 1,
                                     EFI_MEMORY_RUNTIME};
    EXPECT_EQ(fw.system_table()->RuntimeServices->SetVirtualAddressMap(40, 40, 1, &runtime),
              EFI_SUCCESS);
    ASSERT_EQ(fw.virtual_map_calls().size(), 1u);
    EXPECT_EQ(fw.virtual_map_calls()[0].map.size(), 40u);
}

} // namespace
