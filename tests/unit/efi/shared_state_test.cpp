/*
 * Checks the values the stub's globals hold before a test touches them, and the lookup of a
 * configuration table by GUID. The first test reads the snapshot globals_at_load, so it does not
 * depend on what other tests wrote. The lookup tests run on the fixture's fake firmware and point
 * system_table at hand-made counts and arrays for layouts the fake does not produce.
 */
#include "tests/unit/efi/stub_test.h"

namespace {

TEST(shared_state, globals_hold_their_values_at_load) {
    EXPECT_EQ(globals_at_load.system_table, nullptr);
    EXPECT_EQ(globals_at_load.flat_runtime_map, 0);
    EXPECT_EQ(globals_at_load.runtime_virtual_base, 0x20000000u);
    EXPECT_EQ(globals_at_load.log_level, 7);
    EXPECT_EQ(globals_at_load.nokaslr, 1);
    EXPECT_EQ(globals_at_load.efi_spare, 0);
    EXPECT_EQ(globals_at_load.noinitrd, 0);
    EXPECT_EQ(globals_at_load.nochunk, 0);
    EXPECT_EQ(globals_at_load.novamap, 0);
    EXPECT_EQ(globals_at_load.disable_pci_dma, 0);
    EXPECT_EQ(globals_at_load.framebuffer.kind, 0u);
    EXPECT_EQ(globals_at_load.framebuffer.mode_or_width, 0u);
    EXPECT_EQ(globals_at_load.framebuffer.height, 0u);
    EXPECT_EQ(globals_at_load.framebuffer.pixel_format, 0);
    EXPECT_EQ(globals_at_load.framebuffer.depth, 0);
}

constexpr EFI_GUID GUID_A = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID GUID_B = {0x99AABBCC, 0xDDEE, 0xFF00, {8, 7, 6, 5, 4, 3, 2, 1}};

using find_configuration_table_test = stub_test;

TEST_F(find_configuration_table_test, reads_no_entry_for_a_count_of_zero_or_below) {
    // An entry array that may not be read at all.
    auto* unreadable = reinterpret_cast<EFI_CONFIGURATION_TABLE*>(uintptr_t{8});
    // As signed 32-bit numbers the last two counts are -2147483648 and -1. Reading even one entry
    // would touch address 8 and crash the test.
    for (UINTN count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        system_table->NumberOfTableEntries = count;
        system_table->ConfigurationTable = unreadable;
        EXPECT_EQ(find_configuration_table(GUID_A), nullptr) << count;
    }
}

TEST_F(find_configuration_table_test, returns_the_first_entry_whose_guid_matches_every_byte) {
    int first, second, other;
    fw.add_configuration_table(GUID_B, &other);
    fw.add_configuration_table(GUID_A, &first);
    EXPECT_EQ(find_configuration_table(GUID_A), &first);
    EXPECT_EQ(find_configuration_table(GUID_B), &other);

    // The firmware keeps one entry per GUID; a second one with the same GUID is laid out here.
    EFI_CONFIGURATION_TABLE twice[2] = {{GUID_A, &first}, {GUID_A, &second}};
    system_table->NumberOfTableEntries = 2;
    system_table->ConfigurationTable = twice;
    EXPECT_EQ(find_configuration_table(GUID_A), &first);

    // Flips the top bit of one GUID byte at a time, over all 16 bytes. A comparison that skipped a
    // byte would still match an entry of the array above.
    for (size_t i = 0; i < sizeof(EFI_GUID); ++i) {
        EFI_GUID near = GUID_A;
        reinterpret_cast<uint8_t*>(&near)[i] ^= 0x80;
        EXPECT_EQ(find_configuration_table(near), nullptr) << "byte " << i;
    }
}

} // namespace
