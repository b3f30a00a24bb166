// The whole UEFI road against a fake firmware that offers everything the stub uses: a full boot
// to the re-entry, the order of its steps, the road's own decisions, and every message it prints
// with its level. The sweep that fails each call in turn is in uefi_road_sweep_test.cpp.
#include "efi/graphics.h"
#include "efi/secure_boot.h"
#include "efi/tree_sources.h"
#include "fdt/libfdt.h"
#include "tests/unit/efi/kernel_size_double.h"
#include "tests/unit/efi/page_calls.h"
#include "tests/unit/efi/road_journal.h"
#include "tests/unit/efi/road_machine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace {

using fake::service;

class uefi_road_test : public ::testing::Test {
  protected:
    ~uefi_road_test() override { write_stub_globals(globals_at_load); }
};

TEST_F(uefi_road_test, a_full_boot_hands_the_kernel_its_tree_tables_and_run_address) {
    machine m({FULL_OPTIONS});
    outcome o = run_road(m);
    ASSERT_TRUE(o.reentry) << m.fw.output_utf8();
    EXPECT_TRUE(m.fw.boot_services_exited());

    EXPECT_EQ(o.reentry->run_address % 0x200000, 0x8000u);
    const void* tree = tree_at(o.reentry->tree);
    ASSERT_EQ(fdt_check_header(tree), 0);
    EXPECT_EQ(o.reentry->tree_size, fdt_totalsize(tree));
    EXPECT_LT(o.reentry->tree_size, 0x200000u);
    EXPECT_EQ(std::string(static_cast<const char*>(fdt_getprop(tree, 0, "model", nullptr))),
              "from a file");
    EXPECT_EQ(chosen_string(tree, "bootargs"),
              bytes("console=ttyAMA0 dtb=board.dtb efi=disable_early_pci_dma video=efifb:list\0"));
    // The disk lies below the kernel's 4 MiB boundary plus 512 MiB, whole.
    uint64_t initrd = chosen_u64(tree, "quarn,initrd-start");
    ASSERT_NE(initrd, 0u);
    EXPECT_LE(initrd + m.initrd_bytes.size(), (o.reentry->run_address & ~0x3FFFFFu) + 0x20000000);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(initrd)),
                          m.initrd_bytes.data(), m.initrd_bytes.size()),
              0);

    for (const EFI_GUID& guid : KEPT_TABLES)
        EXPECT_NE(m.fw.configuration_table(guid), nullptr);
    EXPECT_NE(m.fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), nullptr);
    auto* state =
        static_cast<const cpu_state_record*>(m.fw.configuration_table(QUARN_CPU_STATE_TABLE_GUID));
    EXPECT_EQ(state->entry_cpsr, SVC_MODE_CPSR);
    EXPECT_EQ(state->exit_cpsr, SVC_MODE_CPSR);
    EXPECT_EQ(state->exit_control, SCTLR_MMU_ON);
    auto* reservations =
        static_cast<const uint8_t*>(m.fw.configuration_table(QUARN_MEMRESERVE_TABLE_GUID));
    EXPECT_EQ(std::vector<uint8_t>(reservations, reservations + 16), std::vector<uint8_t>(16, 0));

    EXPECT_EQ(m.bridge->config16(0x04), 0x0003); // bus mastering stopped at the bridge
    EXPECT_EQ(m.fw.virtual_map_calls().size(), 1u);
    std::string out = m.fw.output_utf8();
    EXPECT_NE(out.find("EFI stub: Booting Quarn Kernel...\r\n"), std::string::npos);
    EXPECT_NE(out.find("EFI stub: Using DTB from command line\r\n"), std::string::npos);
    EXPECT_NE(out.find("EFI stub: Exiting boot services...\r\n"), std::string::npos);
}

// Real firmware for this processor does not start in HYP mode, so the road's HYP start is proved
// here: the record holds HSCTLR at entry and at exit, and the road reaches the re-entry.
TEST_F(uefi_road_test, a_start_in_hyp_mode_records_the_hyp_control_register) {
    constexpr uint32_t HYP_MODE_CPSR = 0x600001DA, HSCTLR_MMU_ON = 0x30C5187D;
    machine m({u""});
    outcome o = run_road(m, {HYP_MODE_CPSR, 0, HSCTLR_MMU_ON, ID_MMFR0_LPAE});
    ASSERT_TRUE(o.reentry) << m.fw.output_utf8();
    auto* state =
        static_cast<const cpu_state_record*>(m.fw.configuration_table(QUARN_CPU_STATE_TABLE_GUID));
    EXPECT_EQ(state->entry_cpsr, HYP_MODE_CPSR);
    EXPECT_EQ(state->entry_control, HSCTLR_MMU_ON);
    EXPECT_EQ(state->exit_cpsr, HYP_MODE_CPSR);
    EXPECT_EQ(state->exit_control, HSCTLR_MMU_ON);
    EXPECT_EQ(m.fw.output_utf8().rfind("EFI stub: Entering in HYP mode with MMU enabled\r\n", 0),
              0u);
}

TEST_F(uefi_road_test, a_wrong_signature_returns_at_once_and_silently) {
    for (int byte = 0; byte < 8; ++byte) {
        machine m({u""});
        reinterpret_cast<uint8_t*>(&m.fw.system_table()->Hdr.Signature)[byte] ^= 0x20;
        outcome o = run_road(m);
        EXPECT_FALSE(o.reentry);
        EXPECT_EQ(o.status, EFI_INVALID_PARAMETER);
        EXPECT_EQ(system_table, m.fw.system_table());
        EXPECT_EQ(m.fw.output_utf8(), "");
        EXPECT_EQ(m.fw.call_log(), std::vector<service>{});
    }
}

TEST_F(uefi_road_test, under_secure_boot_files_are_ignored_and_the_firmware_tree_is_used) {
    machine m({u"xdtb=board.dtb noinitrd", true});
    outcome o = run_road(m);
    ASSERT_TRUE(o.reentry) << m.fw.output_utf8();
    const void* tree = tree_at(o.reentry->tree);
    EXPECT_EQ(std::string(static_cast<const char*>(fdt_getprop(tree, 0, "model", nullptr))),
              "from the firmware");
    EXPECT_EQ(chosen_string(tree, "quarn,initrd-start"), "(none)");
    EXPECT_TRUE(m.disk->calls().empty());
    std::string out = m.fw.output_utf8();
    EXPECT_NE(out.find("EFI stub: UEFI Secure Boot is enabled.\r\n"
                       "EFI stub: ERROR: Ignoring DTB from command line.\r\n"
                       "EFI stub: Using DTB from configuration table\r\n"),
              std::string::npos)
        << out;
}

TEST_F(uefi_road_test, without_any_tree_an_empty_one_is_generated) {
    machine m({u"", false, false});
    outcome o = run_road(m);
    ASSERT_TRUE(o.reentry);
    EXPECT_NE(m.fw.output_utf8().find("EFI stub: Generating empty DTB\r\n"), std::string::npos);
    EXPECT_EQ(fdt_getprop(tree_at(o.reentry->tree), 0, "model", nullptr), nullptr);
}

// On boards with RAM at 0 the firmware may load the tree's file into page 0: it is still the
// tree from the command line, and a later failure gives that page back.
TEST_F(uefi_road_test, a_tree_loaded_into_page_0_is_the_one_used_and_given_back) {
    for (bool exit_fails : {false, true}) {
        SCOPED_TRACE(exit_fails ? "the exit fails" : "the boot goes on");
        machine m({u"dtb=board.dtb noinitrd"});
        std::vector<fake::region> regions = {{EfiConventionalMemory, 0, 1}};
        for (const EFI_MEMORY_DESCRIPTOR& d : m.fw.memory_map())
            regions.push_back({static_cast<EFI_MEMORY_TYPE>(d.Type), d.PhysicalStart,
                               d.NumberOfPages, d.Attribute});
        m.fw.set_memory_map(regions);
        if (exit_fails) m.fw.fail_every_call(service::ExitBootServices, EFI_UNSUPPORTED);
        page_calls pages(m.fw);
        pages.grant_below_limit_at(1, 0); // the first range below a limit is the tree's

        outcome o = run_road(m);
        std::string out = m.fw.output_utf8();
        EXPECT_NE(out.find("EFI stub: Using DTB from command line\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("configuration table"), std::string::npos);
        EXPECT_EQ(out.find("Generating empty DTB"), std::string::npos);
        if (!exit_fails) {
            ASSERT_TRUE(o.reentry) << out;
            EXPECT_STREQ(static_cast<const char*>(
                             fdt_getprop(tree_at(o.reentry->tree), 0, "model", nullptr)),
                         "from a file");
            continue;
        }
        EXPECT_FALSE(o.reentry);
        EXPECT_EQ(o.status, EFI_LOAD_ERROR);
        for (const fake::held_block& b : m.fw.page_blocks())
            EXPECT_NE(b.address, 0u) << "page 0 is still held";
    }
}

// The road's steps in their order, each known by the first call or message that belongs to it
// alone; the configuration tables among them are installed at these points and nowhere else.
const std::vector<std::string> ROAD_ORDER = {
    "print Entering in SVC mode with MMU enabled\r\n", // the processor state at entry
    "install cpu-state",
    "handle loaded-image", // the command line
    "print Booting Quarn Kernel...\r\n",
    "locate-handles graphics-output", // graphics
    "install framebuffer",
    "pages 8704",  // the kernel's 34 MiB
    "locate tcg2", // the TPM event log
    "install tpm-log",
    "variable SecureBoot",       // the Secure Boot state, then the "dtb=" files
    "handle simple-file-system", //
    "print Using DTB from command line\r\n",
    "device-path load-file-2", // the initial RAM disk
    "locate rng",              // the random seed
    "install random-seed",
    "rng 4", // the runtime base, once the properties tables are read
    "install memreserve",
    "print Exiting boot services...\r\n", // the hand-over tree and the exit
    "locate-handles pci-io",
    "ExitBootServices",
    "SetVirtualAddressMap",
};
const std::vector<std::string> TABLES_INSTALLED = {"install cpu-state", "install framebuffer",
                                                   "install tpm-log", "install random-seed",
                                                   "install memreserve"};

// The first time each step shows, in the order the road took them.
std::vector<std::string> steps_taken(const road_journal& journal) {
    std::vector<std::string> steps;
    for (const std::string& e : journal.events())
        if (std::find(ROAD_ORDER.begin(), ROAD_ORDER.end(), e) != ROAD_ORDER.end() &&
            std::find(steps.begin(), steps.end(), e) == steps.end())
            steps.push_back(e);
    return steps;
}

std::vector<std::string> table_changes(const road_journal& journal) {
    std::vector<std::string> changes;
    for (const std::string& e : journal.events())
        if (e.rfind("install ", 0) == 0 || e.rfind("remove ", 0) == 0) changes.push_back(e);
    return changes;
}

TEST_F(uefi_road_test, the_steps_and_the_tables_come_in_the_roads_order) {
    machine m({FULL_OPTIONS});
    road_journal journal(m.fw, m.rng.get());
    // The processor state at the exit is read after ExitBootServices.
    constexpr uint32_t SCTLR_AFTER_EXIT = SCTLR_MMU_ON & ~1u;
    m.fw.before_call(service::ExitBootServices, 1,
                     [] { cpu_registers_double::values.sctlr = SCTLR_AFTER_EXIT; });
    outcome o = run_road(m, SVC_WITH_MMU, 0);
    ASSERT_TRUE(o.reentry) << m.fw.output_utf8();
    EXPECT_EQ(steps_taken(journal), ROAD_ORDER);
    EXPECT_EQ(table_changes(journal), TABLES_INSTALLED);
    auto* state =
        static_cast<const cpu_state_record*>(m.fw.configuration_table(QUARN_CPU_STATE_TABLE_GUID));
    EXPECT_EQ(state->entry_control, SCTLR_MMU_ON);
    EXPECT_EQ(state->exit_control, SCTLR_AFTER_EXIT);
}

// The properties tables make no call: they are read between the random seed's table and the
// memory reservations' record, so a table that the firmware offers only then still counts.
TEST_F(uefi_road_test, the_properties_tables_are_read_after_the_seed_and_before_the_reservations) {
    machine m({FULL_OPTIONS});
    road_journal journal(m.fw, m.rng.get());
    EFI_RT_PROPERTIES_TABLE rt = {1, sizeof rt, 0x7F};
    journal.before("install random-seed", [&] {
        m.fw.add_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt);
        journal.before("pool 2 16", [&] {
            m.fw.install_configuration_table(&EFI_RT_PROPERTIES_TABLE_GUID, nullptr);
        });
    });
    outcome o = run_road(m, SVC_WITH_MMU, 0);
    ASSERT_TRUE(o.reentry) << m.fw.output_utf8();
    EXPECT_EQ(opt_novamap, 1);
    std::vector<std::string> without_map(ROAD_ORDER.begin(), ROAD_ORDER.end() - 1);
    EXPECT_EQ(steps_taken(journal), without_map);
    EXPECT_EQ(m.fw.virtual_map_calls().size(), 0u);
}

// The properties tables and the random runtime base, as the road reads them.
struct mapping_case {
    const char* name;
    std::u16string options;
    std::optional<uint64_t> protection;        // EFI_PROPERTIES_TABLE's attribute
    std::optional<uint32_t> runtime_supported; // EFI_RT_PROPERTIES_TABLE's services
    uint8_t nokaslr;
    uint8_t flat, novamap;
    uint64_t base;
};

class uefi_road_mapping : public uefi_road_test,
                          public ::testing::WithParamInterface<mapping_case> {};

TEST_P(uefi_road_mapping, the_firmware_tables_decide_the_runtime_mapping) {
    const mapping_case& c = GetParam();
    machine m({c.options, false, true, c.protection, c.runtime_supported});
    outcome o = run_road(m, SVC_WITH_MMU, c.nokaslr);
    ASSERT_TRUE(o.reentry);
    EXPECT_EQ(flat_runtime_map, c.flat);
    EXPECT_EQ(opt_novamap, c.novamap);
    EXPECT_EQ(runtime_virtual_base, c.base);
    EXPECT_EQ(m.fw.virtual_map_calls().size(), c.novamap ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    tables, uefi_road_mapping,
    ::testing::Values(
        mapping_case{"none", u"", {}, {}, 1, 0, 0, 0x20000000},
        mapping_case{"no_set_virtual_address_map", u"", {}, 0x7F, 1, 0, 1, 0x20000000},
        mapping_case{"only_unknown_services", u"", {}, 0xC000, 1, 0, 1, 0x20000000},
        mapping_case{"all_services", u"", {}, 0x3FFF, 1, 0, 0, 0x20000000},
        mapping_case{"novamap_though_the_firmware_allows_it",
                     u"efi=novamap",
                     {},
                     0x3FFF,
                     1,
                     0,
                     1,
                     0x20000000},
        mapping_case{
            "novamap_beside_a_properties_table", u"efi=novamap", 0, {}, 1, 0, 1, 0x20000000},
        mapping_case{"flat_map", u"", 1, {}, 0, 1, 0, 0x20000000},
        mapping_case{"novamap_with_a_flat_map", u"efi=novamap", 1, {}, 1, 1, 1, 0x20000000},
        mapping_case{"other_protection_bits", u"", 6, {}, 1, 0, 0, 0x20000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(uefi_road_test, with_randomisation_the_runtime_base_scales_the_random_word) {
    struct {
        uint8_t first_byte;
        uint64_t base;
    } cases[] = {{0, 0x20000000}, {0xFF, 0x9EFFFFFF}};
    for (auto c : cases) {
        machine m({u""});
        m.rng->fill_with(c.first_byte);
        outcome o = run_road(m, SVC_WITH_MMU, 0);
        ASSERT_TRUE(o.reentry);
        EXPECT_EQ(runtime_virtual_base, c.base);
        EXPECT_EQ(m.rng->calls().back().length, 4u);
    }
}

// The kernel's block starts at 0x80600000, whose 2, 4 and 8 MiB roundings all differ, and free
// memory reaches well past the limit: the firmware places the disk from the top, right under the
// limit of 0x80400000 + 512 MiB.
TEST_F(uefi_road_test, the_initial_ram_disk_stays_under_the_kernels_4_mib_boundary_plus_512_mib) {
    machine m({u"",
               false,
               true,
               {},
               {},
               {{EfiConventionalMemory, 0x80600000, (0xB0000000 - 0x80600000) / EFI_PAGE_SIZE},
                {EfiRuntimeServicesCode, 0xB0000000, 0x10, EFI_MEMORY_RUNTIME}}});
    outcome o = run_road(m);
    ASSERT_TRUE(o.reentry) << m.fw.output_utf8();
    ASSERT_EQ(o.reentry->run_address, 0x80608000u);
    const void* tree = tree_at(o.reentry->tree);
    EXPECT_EQ(chosen_u64(tree, "quarn,initrd-start"),
              0xA0400000 - page_rounded(m.initrd_bytes.size()));
    EXPECT_EQ(chosen_u64(tree, "quarn,initrd-end") - chosen_u64(tree, "quarn,initrd-start"),
              m.initrd_bytes.size());
}

// A kernel that the reservation cannot hold ends the road at the placement, before any page is
// taken: the placement's message and the road's, then the framebuffer table and the command line
// given back in that order; of what the road obtained only the processor-state table is left.
TEST_F(uefi_road_test, a_kernel_larger_than_the_reservation_ends_the_road_at_the_placement) {
    kernel_size_double::recorded_kernel kernel(0x1FFB000 - 0x2000 + 1, 0x2000);
    machine m({FULL_OPTIONS});
    road_journal journal(m.fw, m.rng.get());
    outcome o = run_road(m);
    ASSERT_FALSE(o.reentry);
    EXPECT_EQ(o.status, EFI_LOAD_ERROR);
    std::vector<std::string> events = journal.events();
    auto refusal = std::find(events.begin(), events.end(),
                             "print ERROR: Kernel needs 0x1ffb001 bytes but only 0x1ffb000 are "
                             "reserved for it; this image can start only from a boot loader\r\n");
    ASSERT_NE(refusal, events.end()) << m.fw.output_utf8();
    EXPECT_EQ(
        std::vector<std::string>(refusal + 1, events.end()),
        (std::vector<std::string>{"print EFI stub: ", "print ERROR: Failed to relocate kernel\r\n",
                                  "remove framebuffer", "FreePool", // its record
                                  "FreePool"}));                    // the command line
    for (const journal_entry& e : journal.entries())
        EXPECT_NE(e.s, service::AllocatePages) << e.event;
    EXPECT_TRUE(m.fw.page_blocks().empty());
    void* cpu_state = m.fw.configuration_table(QUARN_CPU_STATE_TABLE_GUID);
    ASSERT_NE(cpu_state, nullptr);
    ASSERT_EQ(m.fw.pool_blocks().size(), 1u);
    EXPECT_EQ(m.fw.pool_blocks()[0].address, reinterpret_cast<uintptr_t>(cpu_state));
    EXPECT_EQ(m.fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), nullptr);
}

// One message as the console got it: its level from the word it begins with, as every levelled
// message of the stub begins ("ERROR: " 3, "WARNING: " 4, "DEBUG: " 7, none 6), or -1 for text
// printed without a level.
struct printed {
    int level;
    std::string text;
    bool operator==(const printed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const printed& p) {
    return out << p.level << " " << ::testing::PrintToString(p.text);
}

int level_of(const std::string& text) {
    for (auto [word, level] : {std::pair{"ERROR: ", 3}, {"WARNING: ", 4}, {"DEBUG: ", 7}})
        if (text.rfind(word, 0) == 0) return level;
    return 6;
}

// A levelled message is the prefix's own call and the text's calls, up to a line's end or the
// next prefix; unlevelled text runs to a line's end.
std::vector<printed> messages_of(const fake::firmware& fw) {
    const std::string prefix = "EFI stub: ";
    std::vector<printed> out;
    bool open = false;
    for (const std::u16string& call : fw.output()) {
        std::string text = fake::to_utf8(call);
        if (text == prefix) {
            out.push_back({6, ""});
            open = true;
            continue;
        }
        if (!open) out.push_back({-1, ""});
        out.back().text += text;
        open = text.empty() || text.back() != '\n';
    }
    for (printed& p : out)
        if (p.level != -1) p.level = level_of(p.text);
    return out;
}

// The messages that show under the log level; those printed before the options are read show
// under the level at load.
std::vector<printed> shown(const std::vector<printed>& all, int32_t level, bool by_option) {
    auto parsed = std::find(all.begin(), all.end(), printed{6, "Booting Quarn Kernel...\r\n"});
    std::vector<printed> out;
    for (auto p = all.begin(); p != all.end(); ++p) {
        int32_t threshold = by_option && p < parsed ? globals_at_load.log_level : level;
        if (p->level < threshold) out.push_back(*p);
    }
    return out;
}

std::u16string with_option(std::u16string options, const std::u16string& item) {
    if (item == u"quiet") return options + u" quiet";
    size_t efi = options.find(u"efi=");
    if (efi == std::u16string::npos) return options + u" efi=" + item;
    return options.insert(efi + 4, item + u",");
}

// Each failure the road passes over, each road end, and the boots that print the road's other
// messages: the lines the road must print (in this order, among others), and how it ends.
struct message_case {
    const char* name;
    machine_options board;
    std::function<void(machine&, road_journal&)> arrange;
    std::vector<std::string> lines = {}; // with their prefix, as the console shows them at level 7
    std::optional<EFI_STATUS> status = {}; // none: the road reaches the re-entry
    std::function<void(machine&)> effect = nullptr;
    cpu_registers_double::registers registers = SVC_WITH_MMU;
    uint8_t nokaslr = 1;
};

void PrintTo(const message_case& c, std::ostream* out) {
    *out << c.name;
}

const auto nothing = [](machine&, road_journal&) {};

// Fails the next call of the service once the journal saw the event.
std::function<void(machine&, road_journal&)> fail_after(std::string event, service s,
                                                        EFI_STATUS status) {
    return [=](machine& m, road_journal& j) {
        j.before(event, [&m, s, status] { m.fw.fail_call(s, m.fw.calls(s) + 1, status); });
    };
}

std::function<void(machine&, road_journal&)> fail_event(std::string event, EFI_STATUS status) {
    return [=](machine&, road_journal& j) { j.fail(event, status); };
}

std::function<void(machine&)> without_table(const EFI_GUID& guid) {
    return [&guid](machine& m) { EXPECT_EQ(m.fw.configuration_table(guid), nullptr); };
}

const std::string E = "EFI stub: ";
const std::string HAND_OVER_END = E + "ERROR: Failed to update FDT and exit boot services\r\n";

std::vector<uint8_t> truncated_tree() {
    std::vector<uint8_t> bytes = bytes_of(tree_named("cut short"));
    bytes.pop_back();
    return bytes;
}

const message_case MESSAGE_CASES[] = {
    // Passed over.
    {"no_graphics_output",
     {u""},
     fail_event("locate-handles graphics-output", EFI_NOT_FOUND),
     {},
     {},
     without_table(QUARN_FRAMEBUFFER_TABLE_GUID)},
    {"graphics_handles_unread",
     {u""},
     fail_event("pool 2 4", EFI_OUT_OF_RESOURCES),
     {},
     {},
     without_table(QUARN_FRAMEBUFFER_TABLE_GUID)},
    {"graphics_mode_refused",
     {u"video=efifb:mode=7"},
     nothing,
     {E + "ERROR: Requested mode is invalid\r\n"},
     {},
     [](machine& m) {
         EXPECT_NE(m.fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), nullptr);
     }},
    {"tpm_log_copy",
     {u""},
     fail_after("locate tcg2", service::AllocatePool, EFI_OUT_OF_RESOURCES),
     {E + "ERROR: Unable to allocate memory for event log\r\n"},
     {},
     without_table(QUARN_TPM_LOG_TABLE_GUID)},
    {"secure_boot_state_unknown",
     {u"dtb=board.dtb"},
     fail_event("variable SecureBoot", EFI_DEVICE_ERROR),
     {E + "ERROR: Could not determine UEFI Secure Boot status.\r\n",
      E + "ERROR: Ignoring DTB from command line.\r\n",
      E + "Using DTB from configuration table\r\n"},
     {}},
    {"secure_boot_enabled",
     {u"dtb=board.dtb", true},
     nothing,
     {E + "UEFI Secure Boot is enabled.\r\n", E + "ERROR: Ignoring DTB from command line.\r\n",
      E + "Using DTB from configuration table\r\n"},
     {}},
    {"firmware_tree_invalid",
     {u""},
     [](machine& m, road_journal&) { m.firmware_tree[0] ^= 1; },
     {E + "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n",
      E + "Generating empty DTB\r\n"},
     {}},
    {"initrd_fails",
     {u""},
     [](machine& m, road_journal&) { m.disk->answer_call(1, EFI_DEVICE_ERROR); },
     {E + "ERROR: Failed to load initrd!\r\n"},
     {}},
    {"seed_fails",
     {u""},
     [](machine& m, road_journal&) { m.rng->fail_call(1, EFI_DEVICE_ERROR); },
     {E + "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n"},
     {},
     without_table(QUARN_RANDOM_SEED_TABLE_GUID)},
    {"seed_allocation",
     {u""},
     fail_after("locate rng", service::AllocatePool, EFI_OUT_OF_RESOURCES),
     {E + "WARNING: Failed to allocate memory for RNG seed.\r\n"},
     {},
     without_table(QUARN_RANDOM_SEED_TABLE_GUID)},
    {"runtime_base_unread",
     {u""},
     fail_event("rng 4", EFI_DEVICE_ERROR),
     {},
     {},
     [](machine&) { EXPECT_EQ(runtime_virtual_base, 0x20000000u); },
     SVC_WITH_MMU,
     0},
    {"memreserve_allocation",
     {u""},
     [](machine&, road_journal& j) {
         j.before("install random-seed", [&j] { j.fail("pool 2 16", EFI_OUT_OF_RESOURCES); });
     },
     {E + "ERROR: Failed to allocate memreserve entry!\r\n"},
     {},
     without_table(QUARN_MEMRESERVE_TABLE_GUID)},
    {"memreserve_install",
     {u""},
     fail_event("install memreserve", EFI_OUT_OF_RESOURCES),
     {E + "ERROR: Failed to install memreserve config table!\r\n"},
     {},
     [](machine& m) {
         without_table(QUARN_MEMRESERVE_TABLE_GUID)(m);
         // The record stays, though nothing lists it.
         std::vector<fake::held_block> pool = m.fw.pool_blocks();
         EXPECT_TRUE(std::any_of(pool.begin(), pool.end(), [](const fake::held_block& b) {
             auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(b.address));
             return b.size == 16 && std::all_of(bytes, bytes + 16, [](uint8_t x) { return !x; });
         }));
     }},
    {"pci_bus_mastering",
     {u"efi=disable_early_pci_dma"},
     [](machine& m, road_journal&) {
         m.bridge->fail_call(fake::pci_call::Write, 1, EFI_DEVICE_ERROR);
     },
     {E + "Exiting boot services...\r\n", E + "ERROR: Failed to disable PCI busmastering\r\n"},
     {}},
    {"virtual_address_map",
     {u""},
     [](machine& m, road_journal&) {
         m.fw.fail_call(service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
     },
     {},
     {}},
    // The road's other messages.
    {"files",
     {u"dtb=board.dtb"},
     nothing,
     {E + "Booting Quarn Kernel...\r\n", E + "Using DTB from command line\r\n",
      E + "Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\r\n",
      E + "Exiting boot services...\r\n"},
     {}},
    {"no_tree_anywhere", {u"", false, false}, nothing, {E + "Generating empty DTB\r\n"}, {}},
    {"mode_list",
     {u"video=efifb:list"},
     nothing,
     {"Available graphics modes are 0-2\r\n", "Mode   1 * : Resolution 800x600-bgr\r\n"},
     {}},
    // Road ends.
    {"cpu_state_record",
     {u""},
     [](machine& m, road_journal&) {
         m.fw.fail_call(service::AllocatePool, 1, EFI_INVALID_PARAMETER);
     },
     {E + "ERROR: allocate_pool() failed\r\n"},
     EFI_INVALID_PARAMETER},
    {"cpu_state_table",
     {u""},
     fail_event("install cpu-state", EFI_OUT_OF_RESOURCES),
     {E + "ERROR: install_configuration_table() failed\r\n"},
     EFI_OUT_OF_RESOURCES},
    {"no_lpae",
     {u""},
     nothing,
     {E + "ERROR: This LPAE kernel is not supported by your CPU\r\n"},
     EFI_UNSUPPORTED,
     nullptr,
     {SVC_MODE_CPSR, SCTLR_MMU_ON, 0, 0x10201103}},
    {"loaded_image",
     {u""},
     fail_event("handle loaded-image", EFI_NOT_FOUND),
     {E + "ERROR: Failed to get loaded image protocol\r\n"},
     EFI_NOT_FOUND},
    {"command_line",
     {u"root=/dev/vda"},
     [](machine& m, road_journal&) {
         m.fw.fail_call(service::AllocatePool, 2, EFI_INVALID_PARAMETER);
     },
     {E + "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"},
     EFI_OUT_OF_RESOURCES},
    {"options",
     {u"root=/dev/vda"},
     [](machine& m, road_journal&) {
         m.fw.fail_call(service::AllocatePool, 3, EFI_INVALID_PARAMETER);
     },
     {E + "ERROR: Failed to parse options\r\n"},
     EFI_INVALID_PARAMETER},
    {"kernel_placement",
     {u""},
     [](machine& m, road_journal&) {
         m.fw.fail_call(service::GetMemoryMap, 1, EFI_INVALID_PARAMETER);
     },
     {E + "ERROR: Unable to allocate memory for uncompressed kernel.\r\n",
      E + "ERROR: Failed to relocate kernel\r\n"},
     EFI_INVALID_PARAMETER},
    {"dtb_file_missing",
     {u"dtb=missing.dtb"},
     nothing,
     {E + "ERROR: Failed to open file: missing.dtb\r\n",
      E + "ERROR: Failed to load device tree!\r\n"},
     EFI_NOT_FOUND},
    {"first_memory_map",
     {u""},
     fail_after("install memreserve", service::GetMemoryMap, EFI_INVALID_PARAMETER),
     {E + "ERROR: Unable to retrieve UEFI memory map.\r\n", HAND_OVER_END},
     EFI_INVALID_PARAMETER},
    {"hand_over_buffer",
     {u""},
     fail_event("pages 512", EFI_OUT_OF_RESOURCES),
     {E + "Exiting boot services...\r\n",
      E + "ERROR: Unable to allocate memory for new device tree.\r\n", HAND_OVER_END},
     EFI_LOAD_ERROR},
    {"tree_invalid",
     {u"dtb=junk.dtb"},
     [](machine& m, road_journal&) { m.files->add_file(u"junk.dtb", patterned_bytes(3000, 5)); },
     {E + "ERROR: Device Tree header not valid!\r\n",
      E + "ERROR: Unable to construct new device tree.\r\n", HAND_OVER_END},
     EFI_LOAD_ERROR},
    {"tree_truncated",
     {u"dtb=cut.dtb"},
     [](machine& m, road_journal&) { m.files->add_file(u"cut.dtb", truncated_tree()); },
     {E + "ERROR: Truncated device tree! foo!\r\n",
      E + "ERROR: Unable to construct new device tree.\r\n", HAND_OVER_END},
     EFI_LOAD_ERROR},
    {"exit",
     {u""},
     [](machine& m, road_journal&) {
         m.fw.fail_call(service::ExitBootServices, 1, EFI_UNSUPPORTED);
     },
     {E + "ERROR: Exit boot services failed.\r\n", HAND_OVER_END},
     EFI_LOAD_ERROR},
    {"exit_retried",
     {u""},
     [](machine& m, road_journal&) {
         m.fw.fail_every_call(service::ExitBootServices, EFI_INVALID_PARAMETER);
     },
     {E + "ERROR: Exit boot services failed.\r\n", HAND_OVER_END},
     EFI_LOAD_ERROR},
};

// Runs the case with the load options under the log level and checks how the road ended and
// what it left; gives the messages printed.
void run_case(const message_case& c, const std::u16string& options, std::optional<int32_t> level,
              std::vector<printed>* messages) {
    machine_options mo = c.board;
    mo.load_options = options;
    machine m(mo);
    road_journal journal(m.fw, m.rng.get());
    c.arrange(m, journal);
    outcome o = run_road(m, c.registers, c.nokaslr, level);
    *messages = messages_of(m.fw);
    if (c.status) {
        EXPECT_FALSE(o.reentry) << m.fw.output_utf8();
        EXPECT_EQ(o.status, *c.status) << std::hex << o.status;
    } else {
        EXPECT_TRUE(o.reentry) << m.fw.output_utf8();
    }
    if (c.effect) c.effect(m);
}

class uefi_road_messages : public uefi_road_test,
                           public ::testing::WithParamInterface<message_case> {};

// Levels 3, 4, 6 and 7 each show under some log levels and not under others: runs under every
// level that tells two neighbours apart, set directly and through "quiet" and "efi=debug".
TEST_P(uefi_road_messages, each_line_shows_under_the_log_levels_of_its_level) {
    const message_case& c = GetParam();
    std::vector<printed> all, at_load;
    run_case(c, c.board.load_options, 10, &all);
    run_case(c, c.board.load_options, {}, &at_load);
    EXPECT_EQ(at_load, shown(all, 7, false));
    std::vector<std::string> texts;
    for (const printed& p : at_load)
        texts.push_back(p.level == -1 ? p.text : E + p.text);
    auto line = texts.begin();
    for (const std::string& wanted : c.lines) {
        line = std::find(line, texts.end(), wanted);
        EXPECT_NE(line, texts.end()) << "no line " << ::testing::PrintToString(wanted)
                                     << " (in its order) in " << ::testing::PrintToString(texts);
        if (line == texts.end()) break;
    }
    if (c.status && !c.lines.empty())
        EXPECT_EQ(texts.empty() ? "" : texts.back(), c.lines.back()) << "printed after the end";

    for (int32_t level : {3, 4, 5, 6}) {
        SCOPED_TRACE("log level " + std::to_string(level));
        std::vector<printed> messages;
        run_case(c, c.board.load_options, level, &messages);
        EXPECT_EQ(messages, shown(all, level, false));
    }
    for (auto [item, level] : {std::pair{u"quiet", 4}, {u"debug", 10}}) {
        SCOPED_TRACE(level);
        std::vector<printed> messages;
        run_case(c, with_option(c.board.load_options, item), {}, &messages);
        EXPECT_EQ(messages, shown(all, level, true));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, uefi_road_messages, ::testing::ValuesIn(MESSAGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
