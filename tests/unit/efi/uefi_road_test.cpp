// The whole UEFI road against a fake firmware that offers everything the stub uses: a full boot
// to the re-entry, the road's own decisions, and a sweep that fails each firmware call of a full
// boot in turn and checks how the road ends.
#include "efi/cpu_state.h"
#include "efi/graphics.h"
#include "efi/random_seed.h"
#include "efi/secure_boot.h"
#include "efi/tpm_log.h"
#include "efi/tree_sources.h"
#include "efi/uefi_entry.h"
#include "fdt/libfdt.h"
#include "tests/unit/efi/cpu_registers_double.h"
#include "tests/unit/efi/kernel_size_double.h"
#include "tests/unit/efi/page_calls.h"
#include "tests/unit/efi/reentry_double.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/efi/tcg_event_log.h"
#include "tests/unit/fake_firmware/fake_files.h"
#include "tests/unit/fake_firmware/fake_graphics.h"
#include "tests/unit/fake_firmware/fake_load_file2.h"
#include "tests/unit/fake_firmware/fake_pci.h"
#include "tests/unit/fake_firmware/fake_rng.h"
#include "tests/unit/fake_firmware/fake_tcg2.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

namespace {

using fake::service;

constexpr uint64_t RAM = fake::DEFAULT_RAM_START;
constexpr uint32_t SVC_MODE_CPSR = 0x600001D3;
constexpr uint32_t SCTLR_MMU_ON = 0x00C5187D;
constexpr uint32_t ID_MMFR0_LPAE = 0x10201105;

using fake::INITRD_MEDIA_PATH;

// A device tree with a node that tells it apart from the others.
std::vector<uint64_t> tree_named(const char* model) {
    std::vector<uint64_t> words(512);
    fdt_create_empty_tree(words.data(), words.size() * 8);
    fdt_setprop(words.data(), 0, "model", model, strlen(model) + 1);
    fdt_pack(words.data());
    return words;
}

std::vector<uint8_t> bytes_of(const std::vector<uint64_t>& tree) {
    auto* b = reinterpret_cast<const uint8_t*>(tree.data());
    return {b, b + fdt_totalsize(tree.data())};
}

struct machine_options {
    std::u16string load_options;
    bool secure_boot = false;
    bool firmware_tree = true;
};

// A machine as firmware presents it: RAM with runtime regions, a console with a framebuffer, a
// file system with a tree, a tree of its own, an initial RAM disk, an RNG, a TPM with a log and a
// bridge with a device behind it. Each part lives as long as the machine.
class machine {
  public:
    explicit machine(const machine_options& options) {
        fw.set_memory_map({{EfiConventionalMemory, RAM, 0x8000},
                           {EfiRuntimeServicesCode, RAM + 0x8000000, 0x10, EFI_MEMORY_RUNTIME},
                           {EfiRuntimeServicesData, RAM + 0x8010000, 0x30, EFI_MEMORY_RUNTIME},
                           {EfiConventionalMemory, RAM + 0x8100000, 0x7F00}});
        fw.set_descriptor_layout(48, 1);
        fw.set_load_options(options.load_options);
        if (options.secure_boot) {
            fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
            fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 6, {0});
        }
        files = std::make_unique<fake::file_system>(fw);
        files->add_file(u"board.dtb", bytes_of(file_tree));
        if (options.firmware_tree)
            fw.add_configuration_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
        disk = std::make_unique<fake::load_file2_provider>(fw, INITRD_MEDIA_PATH, initrd_bytes);
        rng = std::make_unique<fake::rng>(fw);
        tpm = std::make_unique<fake::tcg2>(fw);
        log.add_spec_id_event({SHA256});
        size_t last = log.add_event2(0, EV_SEPARATOR, {SHA256}, std::string(4, '\0'));
        auto first = reinterpret_cast<uintptr_t>(log.bytes().data());
        tpm->offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, first, first + last);
        display = std::make_unique<fake::graphics_output>(
            std::vector<fake::graphics_mode>{{640, 480, 1, 640}, {800, 600, 1, 800}}, 1);
        display->install(fw, true);
        bridge = std::make_unique<fake::pci_device>(fw, 0, 1, 0x0604, 0x0007);
        device = std::make_unique<fake::pci_device>(fw, 1, 0, 0x0200, 0x0006);
    }

    fake::firmware fw;
    std::vector<uint64_t> file_tree = tree_named("from a file");
    std::vector<uint64_t> firmware_tree = tree_named("from the firmware");
    std::vector<uint8_t> initrd_bytes = patterned_bytes(10000, 3);
    tcg_event_log log;
    std::unique_ptr<fake::file_system> files;
    std::unique_ptr<fake::load_file2_provider> disk;
    std::unique_ptr<fake::rng> rng;
    std::unique_ptr<fake::tcg2> tpm;
    std::unique_ptr<fake::graphics_output> display;
    std::unique_ptr<fake::pci_device> bridge, device;
};

struct outcome {
    std::optional<reentry_arguments> reentry;
    EFI_STATUS status = EFI_SUCCESS;
};

constexpr cpu_registers_double::registers SVC_WITH_MMU = {SVC_MODE_CPSR, SCTLR_MMU_ON, 0,
                                                          ID_MMFR0_LPAE};

// Runs the road from the globals' values at load; nokaslr as the command line cannot set it.
outcome run_road(machine& m, cpu_registers_double::registers registers = SVC_WITH_MMU,
                 uint8_t nokaslr = 1) {
    write_stub_globals(globals_at_load);
    cpu_registers_double::values = registers;
    opt_nokaslr = nokaslr;
    outcome o;
    o.reentry = reentry_double::run(
        [&] { return uefi_entry(m.fw.image_handle(), m.fw.system_table()); }, &o.status);
    return o;
}

std::string chosen_string(const void* tree, const char* name) {
    int chosen = fdt_path_offset(tree, "/chosen");
    int length = 0;
    auto* value = static_cast<const char*>(fdt_getprop(tree, chosen, name, &length));
    return value ? std::string(value, length) : std::string("(none)");
}

const void* tree_at(uint32_t address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// The tables that the road keeps for the kernel even when it fails.
const EFI_GUID KEPT_TABLES[] = {QUARN_CPU_STATE_TABLE_GUID, QUARN_TPM_LOG_TABLE_GUID,
                                QUARN_RANDOM_SEED_TABLE_GUID, QUARN_MEMRESERVE_TABLE_GUID};

const std::u16string FULL_OPTIONS =
    u"console=ttyAMA0 dtb=board.dtb efi=disable_early_pci_dma video=efifb:list";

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
    const void* start =
        fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), "quarn,initrd-start", nullptr);
    ASSERT_NE(start, nullptr);
    uint64_t initrd = fdt64_ld(static_cast<const fdt64_t*>(start));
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

// The properties tables and the random runtime base, as the road reads them.
struct mapping_case {
    const char* name;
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
    machine m({u""});
    EFI_PROPERTIES_TABLE properties = {0, sizeof properties, c.protection.value_or(0)};
    EFI_RT_PROPERTIES_TABLE rt_properties = {1, sizeof rt_properties,
                                             c.runtime_supported.value_or(0)};
    if (c.protection) m.fw.add_configuration_table(EFI_PROPERTIES_TABLE_GUID, &properties);
    if (c.runtime_supported)
        m.fw.add_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt_properties);
    outcome o = run_road(m, SVC_WITH_MMU, c.nokaslr);
    ASSERT_TRUE(o.reentry);
    EXPECT_EQ(flat_runtime_map, c.flat);
    EXPECT_EQ(opt_novamap, c.novamap);
    EXPECT_EQ(runtime_virtual_base, c.base);
    EXPECT_EQ(m.fw.virtual_map_calls().size(), c.novamap ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    tables, uefi_road_mapping,
    ::testing::Values(mapping_case{"none", {}, {}, 1, 0, 0, 0x20000000},
                      mapping_case{"no_set_virtual_address_map", {}, 0x7F, 1, 0, 1, 0x20000000},
                      mapping_case{"only_unknown_services", {}, 0xC000, 1, 0, 1, 0x20000000},
                      mapping_case{"all_services", {}, 0x3FFF, 1, 0, 0, 0x20000000},
                      mapping_case{"flat_map", 1, {}, 0, 1, 0, 0x20000000},
                      mapping_case{"other_protection_bits", 6, {}, 1, 0, 0, 0x20000000}),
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

// The failures that end the road, each known by the last message it prints; the statuses it
// may return: the failing call's own where the road hands it back, or one the road puts in its
// place; and the releases that follow the message, in their order. Calls are named as the fake
// firmware names its services, protocol calls by their protocol ("file Read", "LoadFile").
struct road_end {
    const char* message;
    std::vector<std::string> handed_back; // calls whose failing status the road returns
    std::vector<EFI_STATUS> statuses;     // the road's own
    std::vector<std::string> releases;    // as release_names() names them
};
const road_end ROAD_ENDS[] = {
    {"EFI stub: ERROR: allocate_pool() failed\r\n", {"AllocatePool"}, {}, {}},
    {"EFI stub: ERROR: install_configuration_table() failed\r\n",
     {"InstallConfigurationTable"},
     {},
     {"FreePool"}},
    {"EFI stub: ERROR: Failed to get loaded image protocol\r\n", {"HandleProtocol"}, {}, {}},
    {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n",
     {},
     {EFI_OUT_OF_RESOURCES},
     {}},
    {"EFI stub: ERROR: Failed to parse options\r\n", {"AllocatePool"}, {}, {"FreePool"}},
    {"EFI stub: ERROR: Failed to relocate kernel\r\n",
     {"AllocatePool", "GetMemoryMap"},
     {EFI_NOT_FOUND},
     {"framebuffer", "FreePool"}},
    {"EFI stub: ERROR: Failed to load device tree!\r\n",
     {"HandleProtocol", "AllocatePages", "file OpenVolume", "file Open", "file GetInfo",
      "file Read"},
     {},
     {"reservation", "framebuffer", "FreePool"}},
    {"EFI stub: ERROR: Failed to update FDT and exit boot services\r\n",
     {"AllocatePool", "GetMemoryMap"},
     {EFI_LOAD_ERROR},
     {"initrd", "file tree", "reservation", "framebuffer", "FreePool"}},
};
// Releases that a road end makes only when the road obtained the thing.
const std::set<std::string> OPTIONAL_RELEASES = {"initrd", "file tree", "framebuffer"};

// The errors that each service can give, as far as the road could meet them.
std::vector<EFI_STATUS> errors_of(service s) {
    switch (s) {
    case service::AllocatePages:
        return {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::FreePages:
        return {EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::GetMemoryMap:
        return {EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL};
    case service::AllocatePool:
        return {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER};
    case service::FreePool:
        return {EFI_INVALID_PARAMETER};
    case service::CreateEvent:
        return {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER};
    case service::SetTimer:
    case service::CloseEvent:
    case service::ExitBootServices:
        return {EFI_INVALID_PARAMETER};
    case service::WaitForEvent:
        return {EFI_INVALID_PARAMETER, EFI_UNSUPPORTED};
    case service::HandleProtocol:
        return {EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::LocateHandle:
        return {EFI_NOT_FOUND, EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL};
    case service::LocateDevicePath:
    case service::LocateProtocol:
        return {EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::InstallConfigurationTable:
        return {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::DisconnectController:
        return {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER};
    case service::SetVirtualAddressMap:
        return {EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::GetVariable:
        return {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER};
    case service::OutputString:
        return {EFI_DEVICE_ERROR};
    case service::ReadKeyStroke:
        return {EFI_NOT_READY, EFI_DEVICE_ERROR};
    default:
        return {};
    }
}

// The errors of the protocol calls that the road makes through the file system and the
// load-file-2 provider.
std::vector<EFI_STATUS> errors_of(fake::file_call c) {
    switch (c) {
    case fake::file_call::OpenVolume:
        return {EFI_UNSUPPORTED, EFI_DEVICE_ERROR};
    case fake::file_call::Open:
        return {EFI_NOT_FOUND, EFI_DEVICE_ERROR};
    case fake::file_call::GetInfo:
        return {EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR};
    default:
        return {EFI_DEVICE_ERROR};
    }
}
const std::vector<EFI_STATUS> LOAD_FILE_ERRORS = {EFI_NOT_FOUND, EFI_DEVICE_ERROR,
                                                  EFI_BUFFER_TOO_SMALL};

uint64_t page_rounded(uint64_t size) {
    return (size + EFI_PAGE_SIZE - 1) & ~uint64_t{EFI_PAGE_SIZE - 1};
}

// Which of the kept tables are installed, one bit each in the order of KEPT_TABLES.
uint32_t kept_tables_installed(const fake::firmware& fw) {
    uint32_t bits = 0;
    for (size_t i = 0; i < std::size(KEPT_TABLES); ++i)
        if (fw.configuration_table(KEPT_TABLES[i])) bits |= 1u << i;
    return bits;
}

std::vector<EFI_CONFIGURATION_TABLE> installed_tables(fake::firmware& fw) {
    const EFI_SYSTEM_TABLE* st = fw.system_table();
    return {st->ConfigurationTable, st->ConfigurationTable + st->NumberOfTableEntries};
}

// The full boot that the sweep breaks call by call: its firmware calls, and before each of them
// the kept tables that were installed and how many protocol calls had been made.
struct reference_boot {
    std::vector<service> calls;
    std::vector<uint32_t> kept_before;
    std::vector<size_t> file_calls_before, load_file_calls_before;
    uint32_t kept_at_end = 0;
};

// The call that one run of the sweep fails, and what the reference boot did before it: its
// leading firmware calls, which the run must repeat, and the kept tables installed by then.
struct injected_fault {
    std::string call;                          // empty for the reference boot itself
    service firmware_service = service::count; // count for a protocol call
    EFI_STATUS status = EFI_SUCCESS;
    size_t same_calls = 0;
    uint32_t kept_before = 0;
};

// The fault of a protocol call of the reference boot, the index-th of its kind, given how many
// calls of that kind were made before each firmware call.
injected_fault protocol_fault(const reference_boot& reference, const std::vector<size_t>& counts,
                              size_t index, std::string call, EFI_STATUS status) {
    size_t before = 0;
    while (before < counts.size() && counts[before] <= index)
        ++before;
    uint32_t kept = before < reference.kept_before.size() ? reference.kept_before[before]
                                                          : reference.kept_at_end;
    return {std::move(call), service::count, status, before, kept};
}

// One run of the sweep, the configuration tables that the firmware had before the road ran, and
// the run's page calls.
struct sweep_run {
    machine& m;
    const outcome& o;
    const reference_boot& reference;
    const injected_fault& fault;
    std::vector<EFI_CONFIGURATION_TABLE> firmware_tables;
    const page_calls& pages;
    service failed() const { return fault.firmware_service; }
};

// The calls after the last console output, named as releases: FreePages by what it gives back
// (known by its page count), the framebuffer description's withdrawal and freeing, a FreePool;
// any other call by its service.
std::vector<std::string> release_names(const sweep_run& r) {
    const std::vector<service>& log = r.m.fw.call_log();
    auto last_output = std::find(log.rbegin(), log.rend(), service::OutputString).base();
    size_t frees_before = std::count(log.begin(), last_output, service::FreePages);
    std::vector<page_call> frees = r.pages.of(service::FreePages);
    auto pages_of = [](size_t bytes) { return page_rounded(bytes) / EFI_PAGE_SIZE; };
    std::vector<std::string> names;
    for (auto call = last_output; call != log.end(); ++call) {
        if (*call == service::FreePages) {
            uint64_t pages = frees.at(frees_before++).pages;
            names.push_back(pages == 0x2000                              ? "reservation"
                            : pages == pages_of(r.m.initrd_bytes.size()) ? "initrd"
                            : pages == pages_of(bytes_of(r.m.file_tree).size())
                                ? "file tree"
                                : "FreePages of " + std::to_string(pages));
        } else if (*call == service::InstallConfigurationTable && call + 1 != log.end() &&
                   call[1] == service::FreePool) {
            names.push_back("framebuffer");
            ++call;
        } else {
            names.push_back(fake::service_name(*call));
        }
    }
    return names;
}

// Whether the releases are those of the road end, in its order, each optional one at most once.
bool releases_match(const std::vector<std::string>& made, const std::vector<std::string>& due) {
    size_t i = 0;
    for (const std::string& name : due) {
        if (i < made.size() && made[i] == name)
            ++i;
        else if (!OPTIONAL_RELEASES.count(name))
            return false;
    }
    return i == made.size();
}

// A block that the road may leave held, known by what it is; each accounts for one block.
using block_role = std::function<bool(const fake::held_block&)>;

std::string describe(const std::vector<fake::held_block>& blocks) {
    std::ostringstream out;
    for (const fake::held_block& b : blocks)
        out << "held: " << std::dec << b.size << " bytes (type " << b.type << ") at 0x" << std::hex
            << b.address << "\n";
    return out.str();
}

// Every held block must be accounted for by a role, except that a release that failed leaves
// its one block, as the firmware would.
void expect_only(const std::vector<fake::held_block>& held, std::vector<block_role> roles,
                 bool one_release_failed) {
    std::vector<fake::held_block> rest;
    for (const fake::held_block& b : held) {
        auto role = std::find_if(roles.begin(), roles.end(),
                                 [&](const block_role& r) { return r && r(b); });
        if (role == roles.end())
            rest.push_back(b);
        else
            *role = nullptr;
    }
    EXPECT_LE(rest.size(), one_release_failed ? 1u : 0u) << describe(rest);
}

block_role at(uint64_t address, uint64_t size) {
    return [=](const fake::held_block& b) { return b.address == address && b.size == size; };
}

bool holds(const fake::held_block& b, const void* bytes, size_t size) {
    return b.size >= size &&
           std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(b.address)), bytes,
                       size) == 0;
}

// The reservation record whose installation failed: 16 zero bytes, never freed.
block_role unlisted_reservations(const std::string& out) {
    static const uint8_t zeros[sizeof(memreserve_record)] = {};
    bool unlisted =
        out.find("ERROR: Failed to install memreserve config table!") != std::string::npos;
    return [=](const fake::held_block& b) {
        return unlisted && b.size == sizeof zeros && holds(b, zeros, sizeof zeros);
    };
}

// What every run must show, however it ended: the calls before the failing one are the reference
// boot's, no file handle or event is left, and of the tables the road installed only the kept
// ones (and on a finished road the framebuffer description) are there, each in a block it holds,
// every kept table installed before the failure still among them.
void check_any_road(const sweep_run& r, bool finished) {
    const std::vector<service>& log = r.m.fw.call_log();
    ASSERT_GE(log.size(), r.fault.same_calls);
    EXPECT_TRUE(
        std::equal(log.begin(), log.begin() + r.fault.same_calls, r.reference.calls.begin()))
        << "the road took another way before the failing call";
    EXPECT_EQ(r.m.files->open_handles(), "");
    if (r.failed() != service::CloseEvent)
        EXPECT_EQ(r.m.fw.leaks().find("event "), std::string::npos) << r.m.fw.leaks();

    std::set<uint64_t> pool;
    for (const fake::held_block& b : r.m.fw.pool_blocks())
        pool.insert(b.address);
    for (const EFI_CONFIGURATION_TABLE& t : installed_tables(r.m.fw)) {
        bool firmwares = std::any_of(r.firmware_tables.begin(), r.firmware_tables.end(),
                                     [&](const EFI_CONFIGURATION_TABLE& f) {
                                         return fake::same_guid(f.VendorGuid, t.VendorGuid) &&
                                                f.VendorTable == t.VendorTable;
                                     });
        if (firmwares) continue;
        bool kept =
            std::any_of(std::begin(KEPT_TABLES), std::end(KEPT_TABLES),
                        [&](const EFI_GUID& g) { return fake::same_guid(g, t.VendorGuid); });
        bool framebuffer = finished && fake::same_guid(t.VendorGuid, QUARN_FRAMEBUFFER_TABLE_GUID);
        EXPECT_TRUE(kept || framebuffer)
            << "a table left installed under " << std::hex << t.VendorGuid.Data1;
        EXPECT_TRUE(pool.count(reinterpret_cast<uintptr_t>(t.VendorTable)))
            << "the table under " << std::hex << t.VendorGuid.Data1 << " lies in freed memory";
    }
    uint32_t before = r.fault.kept_before;
    uint32_t now = kept_tables_installed(r.m.fw);
    EXPECT_EQ(before & ~now, 0u) << "kept tables removed: " << std::hex << (before & ~now);
}

// A road that returned: one road end, its status, boot services still there, and nothing held
// but the kept tables (and the reservation record that could not be installed).
void check_failed_road(const sweep_run& r) {
    check_any_road(r, false);
    EXPECT_NE(r.o.status & 0x80000000, 0u);
    EXPECT_FALSE(r.m.fw.boot_services_exited());
    std::string out = r.m.fw.output_utf8();
    const road_end* end = nullptr;
    for (const road_end& e : ROAD_ENDS)
        if (out.find(e.message) != std::string::npos) {
            EXPECT_EQ(end, nullptr) << "two road ends:\n" << out;
            end = &e;
        }
    // A failing console loses a text, which may be the road's end itself.
    if (r.failed() != service::OutputString || end) {
        ASSERT_NE(end, nullptr) << "no road end in:\n" << out;
        size_t length = strlen(end->message);
        if (r.failed() != service::OutputString)
            EXPECT_TRUE(out.size() >= length &&
                        out.compare(out.size() - length, length, end->message) == 0)
                << "printed after the road's end:\n"
                << out;
        bool handed_back = std::find(end->handed_back.begin(), end->handed_back.end(),
                                     r.fault.call) != end->handed_back.end();
        bool known = handed_back && r.o.status == r.fault.status;
        for (EFI_STATUS s : end->statuses)
            known |= r.o.status == s;
        EXPECT_TRUE(known) << std::hex << r.o.status << " after " << end->message;
        std::vector<std::string> made = release_names(r);
        EXPECT_TRUE(releases_match(made, end->releases))
            << "released after " << end->message << ::testing::PrintToString(made);
    }

    EXPECT_EQ(r.m.fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), nullptr);
    expect_only(r.m.fw.page_blocks(), {}, r.failed() == service::FreePages);
    std::vector<block_role> kept = {unlisted_reservations(out)};
    for (const EFI_GUID& guid : KEPT_TABLES)
        if (void* table = r.m.fw.configuration_table(guid))
            kept.push_back([table](const fake::held_block& b) {
                return b.address == reinterpret_cast<uintptr_t>(table);
            });
    expect_only(r.m.fw.pool_blocks(), kept, r.failed() == service::FreePool);
}

uint64_t chosen_u64(const void* tree, const char* name) {
    const void* value = fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), name, nullptr);
    return value ? fdt64_ld(static_cast<const fdt64_t*>(value)) : 0;
}

uint32_t chosen_u32(const void* tree, const char* name) {
    const void* value = fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), name, nullptr);
    return value ? fdt32_ld(static_cast<const fdt32_t*>(value)) : 0;
}

// A road that reached the re-entry: boot services left, no service but SetVirtualAddressMap
// (once) after that, no road end printed, a valid tree of the size handed on, and nothing held
// but what passes to the kernel: the reservation, the tree, the initial RAM disk, a tree loaded
// from a file, the configuration tables, the command line and both memory maps.
void check_finished_road(const sweep_run& r) {
    check_any_road(r, true);
    EXPECT_TRUE(r.m.fw.boot_services_exited());
    const std::vector<service>& log = r.m.fw.call_log();
    auto exit = std::find(log.rbegin(), log.rend(), service::ExitBootServices).base();
    std::vector<service> after(exit, log.end());
    EXPECT_LE(after.size(), 1u);
    for (service s : after)
        EXPECT_EQ(s, service::SetVirtualAddressMap) << fake::service_name(s) << " after the exit";
    std::string out = r.m.fw.output_utf8();
    for (const road_end& e : ROAD_ENDS)
        EXPECT_EQ(out.find(e.message), std::string::npos) << "a road end on a finished road";
    // A description that was never filled is withdrawn.
    if (auto* framebuffer = static_cast<const framebuffer_record*>(
            r.m.fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID)))
        EXPECT_EQ(framebuffer->tag, FRAMEBUFFER_RECORD_TAG);

    uint32_t run_address = r.o.reentry->run_address;
    EXPECT_EQ(run_address % 0x200000, 0x8000u);
    const void* tree = tree_at(r.o.reentry->tree);
    ASSERT_EQ(fdt_check_header(tree), 0);
    EXPECT_EQ(r.o.reentry->tree_size, fdt_totalsize(tree));

    std::vector<block_role> pages = {at(run_address - 0x5000, 0x2000000),
                                     at(r.o.reentry->tree, 0x200000)};
    uint64_t initrd = chosen_u64(tree, "quarn,initrd-start");
    if (initrd)
        pages.push_back(at(initrd, page_rounded(chosen_u64(tree, "quarn,initrd-end") - initrd)));
    std::vector<uint8_t> file = bytes_of(r.m.file_tree);
    pages.push_back([=](const fake::held_block& b) {
        return b.size == page_rounded(file.size()) && holds(b, file.data(), file.size());
    });
    expect_only(r.m.fw.page_blocks(), pages, r.failed() == service::FreePages);

    std::vector<block_role> pool = {unlisted_reservations(out)};
    for (const EFI_CONFIGURATION_TABLE& t : installed_tables(r.m.fw))
        pool.push_back([t](const fake::held_block& b) {
            return b.address == reinterpret_cast<uintptr_t>(t.VendorTable);
        });
    std::string bootargs = chosen_string(tree, "bootargs");
    pool.push_back([bootargs](const fake::held_block& b) {
        return holds(b, bootargs.data(), bootargs.size());
    });
    uint64_t map = chosen_u64(tree, "quarn,uefi-mmap-start");
    uint32_t map_size = chosen_u32(tree, "quarn,uefi-mmap-size");
    uint32_t descriptor_size = chosen_u32(tree, "quarn,uefi-mmap-desc-size");
    pool.push_back([map](const fake::held_block& b) { return b.address == map; });
    // The runtime map: the final map's runtime descriptors, back to back from the first slot.
    std::vector<const EFI_MEMORY_DESCRIPTOR*> runtime;
    for (uint32_t offset = 0; descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR) && offset < map_size;
         offset += descriptor_size) {
        auto* d =
            reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(static_cast<uintptr_t>(map + offset));
        if (d->Attribute & EFI_MEMORY_RUNTIME) runtime.push_back(d);
    }
    pool.push_back([=](const fake::held_block& b) {
        if (runtime.empty() || b.size < runtime.size() * descriptor_size) return false;
        for (size_t i = 0; i < runtime.size(); ++i) {
            auto* copy = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(
                static_cast<uintptr_t>(b.address + i * descriptor_size));
            if (copy->PhysicalStart != runtime[i]->PhysicalStart ||
                copy->NumberOfPages != runtime[i]->NumberOfPages)
                return false;
        }
        return true;
    });
    expect_only(r.m.fw.pool_blocks(), pool, r.failed() == service::FreePool);
}

// A kernel that the reservation cannot hold ends the road at the placement, before anything is
// claimed: the placement's message and the road's, the framebuffer table and the command line
// given back in that order, and of what the road obtained only the processor-state table left.
TEST_F(uefi_road_test, a_kernel_larger_than_the_reservation_ends_the_road_at_the_placement) {
    kernel_size_double::recorded_kernel kernel(0x1FFB000 - 0x2000 + 1, 0x2000);
    machine m({FULL_OPTIONS});
    auto firmware_tables = installed_tables(m.fw);
    page_calls pages(m.fw);
    outcome o = run_road(m);
    ASSERT_FALSE(o.reentry);
    EXPECT_EQ(o.status, EFI_LOAD_ERROR);
    EXPECT_TRUE(pages.all().empty());
    std::string out = m.fw.output_utf8();
    const std::string end = "EFI stub: ERROR: Kernel needs 0x1ffb001 bytes but only 0x1ffb000 are "
                            "reserved for it; this image can start only from a boot loader\r\n"
                            "EFI stub: ERROR: Failed to relocate kernel\r\n";
    EXPECT_TRUE(out.size() >= end.size() &&
                out.compare(out.size() - end.size(), end.size(), end) == 0)
        << out;
    reference_boot no_reference;
    injected_fault no_fault;
    sweep_run run = {m, o, no_reference, no_fault, firmware_tables, pages};
    check_any_road(run, false);
    EXPECT_EQ(release_names(run), (std::vector<std::string>{"framebuffer", "FreePool"}));
    void* cpu_state = m.fw.configuration_table(QUARN_CPU_STATE_TABLE_GUID);
    ASSERT_NE(cpu_state, nullptr);
    EXPECT_EQ(m.fw.pool_blocks().size(), 1u);
    EXPECT_EQ(m.fw.pool_blocks()[0].address, reinterpret_cast<uintptr_t>(cpu_state));
}

class uefi_road_sweep : public uefi_road_test,
                        public ::testing::WithParamInterface<machine_options> {};

TEST_P(uefi_road_sweep, every_failing_call_of_a_full_boot_ends_the_road_as_it_must) {
    reference_boot reference;
    std::vector<std::string> file_journal;
    size_t load_file_calls;
    {
        machine m(GetParam());
        auto firmware_tables = installed_tables(m.fw);
        page_calls pages(m.fw);
        for (int s = 0; s < static_cast<int>(service::count); ++s)
            m.fw.before_call(static_cast<service>(s), 0, [&] {
                reference.kept_before.push_back(kept_tables_installed(m.fw));
                reference.file_calls_before.push_back(m.files->journal().size());
                reference.load_file_calls_before.push_back(m.disk->calls().size());
            });
        outcome o = run_road(m);
        ASSERT_TRUE(o.reentry) << m.fw.output_utf8();
        reference.calls = m.fw.call_log();
        reference.kept_at_end = kept_tables_installed(m.fw);
        file_journal = m.files->journal();
        load_file_calls = m.disk->calls().size();
        check_finished_road({m, o, reference, injected_fault{}, firmware_tables, pages});
    }

    // Every firmware call, every call of the file protocols but Close, and every LoadFile.
    struct sweep_case {
        injected_fault fault;
        uint32_t nth; // of the calls of its kind
        std::function<void(machine&)> inject;
    };
    std::vector<sweep_case> faults;
    uint32_t seen[static_cast<int>(service::count)] = {};
    for (size_t index = 0; index < reference.calls.size(); ++index) {
        service s = reference.calls[index];
        uint32_t nth = ++seen[static_cast<int>(s)];
        for (EFI_STATUS status : errors_of(s))
            faults.push_back(
                {{fake::service_name(s), s, status, index + 1, reference.kept_before[index]},
                 nth,
                 [=](machine& m) { m.fw.fail_call(s, nth, status); }});
    }
    const std::pair<const char*, fake::file_call> file_calls[] = {
        {"OpenVolume", fake::file_call::OpenVolume},
        {"Open", fake::file_call::Open},
        {"GetInfo", fake::file_call::GetInfo},
        {"Read", fake::file_call::Read}};
    uint32_t file_seen[static_cast<int>(fake::file_call::count)] = {};
    for (size_t index = 0; index < file_journal.size(); ++index) {
        std::string kind = file_journal[index].substr(0, file_journal[index].find(' '));
        for (const auto& entry : file_calls) {
            const char* name = entry.first;
            fake::file_call c = entry.second;
            if (kind != name) continue;
            uint32_t nth = ++file_seen[static_cast<int>(c)];
            for (EFI_STATUS status : errors_of(c))
                faults.push_back({protocol_fault(reference, reference.file_calls_before, index,
                                                 std::string("file ") + name, status),
                                  nth, [=](machine& m) { m.files->fail_call(c, nth, status); }});
        }
    }
    for (uint32_t nth = 1; nth <= load_file_calls; ++nth)
        for (EFI_STATUS status : LOAD_FILE_ERRORS)
            faults.push_back({protocol_fault(reference, reference.load_file_calls_before, nth - 1,
                                             "LoadFile", status),
                              nth, [=](machine& m) { m.disk->answer_call(nth, status); }});

    for (const auto& [fault, nth, inject] : faults) {
        SCOPED_TRACE(fault.call + " call " + std::to_string(nth) + " fails with " +
                     std::to_string(fault.status & 0xFF));
        machine m(GetParam());
        auto firmware_tables = installed_tables(m.fw);
        page_calls pages(m.fw);
        inject(m);
        outcome o = run_road(m);
        sweep_run run = {m, o, reference, fault, firmware_tables, pages};
        if (o.reentry)
            check_finished_road(run);
        else
            check_failed_road(run);
    }
}

INSTANTIATE_TEST_SUITE_P(
    boots, uefi_road_sweep,
    ::testing::Values(machine_options{FULL_OPTIONS},
                      machine_options{u"root=/dev/vda dtb=board.dtb video=efifb:auto", true}),
    [](const auto& info) { return info.index ? "secure_boot" : "files_and_list"; });

} // namespace
