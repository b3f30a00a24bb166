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
#include "tests/unit/efi/reentry_double.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/efi/tcg_event_log.h"
#include "tests/unit/fake_firmware/fake_files.h"
#include "tests/unit/fake_firmware/fake_graphics.h"
#include "tests/unit/fake_firmware/fake_load_file2.h"
#include "tests/unit/fake_firmware/fake_pci.h"
#include "tests/unit/fake_firmware/fake_rng.h"
#include "tests/unit/fake_firmware/fake_tcg2.h"

#include <cstring>
#include <memory>
#include <set>

namespace {

using fake::service;

constexpr uint64_t RAM = fake::DEFAULT_RAM_START;
constexpr EFI_MEMORY_TYPE EfiRuntimeServicesCode = 5;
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

// The failures that end the road, each known by the last message it prints, and the statuses it
// may return: the failing call's own, or the one the road puts in its place.
struct road_end {
    const char* message;
    std::vector<EFI_STATUS> statuses; // besides the failing call's own
};
const road_end ROAD_ENDS[] = {
    {"EFI stub: ERROR: allocate_pool() failed\r\n", {}},
    {"EFI stub: ERROR: install_configuration_table() failed\r\n", {}},
    {"EFI stub: ERROR: Failed to get loaded image protocol\r\n", {}},
    {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n", {EFI_OUT_OF_RESOURCES}},
    {"EFI stub: ERROR: Failed to parse options\r\n", {}},
    {"EFI stub: ERROR: Failed to relocate kernel\r\n", {EFI_NOT_FOUND}},
    {"EFI stub: ERROR: Failed to load device tree!\r\n", {}},
    {"EFI stub: ERROR: Failed to update FDT and exit boot services\r\n", {EFI_LOAD_ERROR}},
};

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

// How a road whose injected failure made it return must have ended.
void check_failed_road(machine& m, const outcome& o, service failed, EFI_STATUS injected) {
    EXPECT_NE(o.status & 0x80000000, 0u);
    std::string out = m.fw.output_utf8();
    const road_end* end = nullptr;
    for (const road_end& e : ROAD_ENDS)
        if (out.find(e.message) != std::string::npos) {
            EXPECT_EQ(end, nullptr) << "two road ends:\n" << out;
            end = &e;
        }
    // A failing console prints nothing, so the end cannot be told from the output.
    if (failed != service::OutputString) {
        ASSERT_NE(end, nullptr) << "no road end in:\n" << out;
        bool known = o.status == injected;
        for (EFI_STATUS s : end->statuses)
            known |= o.status == s;
        EXPECT_TRUE(known) << std::hex << o.status << " after " << end->message;
    }

    EXPECT_EQ(m.fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), nullptr);
    EXPECT_EQ(m.files->open_handles(), "");
    // A release that fails leaves its block, as the firmware would.
    if (failed == service::FreePool || failed == service::FreePages) return;
    EXPECT_TRUE(m.fw.page_blocks().empty()) << m.fw.leaks();
    std::set<uint64_t> kept;
    for (const EFI_GUID& guid : KEPT_TABLES)
        if (void* table = m.fw.configuration_table(guid))
            kept.insert(reinterpret_cast<uintptr_t>(table));
    bool unlisted_reservations =
        out.find("ERROR: Failed to install memreserve config table!") != std::string::npos;
    for (const fake::held_block& b : m.fw.pool_blocks()) {
        bool allowed =
            kept.count(b.address) || (unlisted_reservations && b.size == sizeof(memreserve_record));
        EXPECT_TRUE(allowed) << "held: " << std::hex << b.address << " " << std::dec << b.size;
    }
}

// How a road that went on despite its injected failure must have ended.
void check_finished_road(machine& m, const outcome& o) {
    EXPECT_TRUE(m.fw.boot_services_exited());
    EXPECT_EQ(o.reentry->run_address % 0x200000, 0x8000u);
    const void* tree = tree_at(o.reentry->tree);
    ASSERT_EQ(fdt_check_header(tree), 0);
    EXPECT_EQ(o.reentry->tree_size, fdt_totalsize(tree));
    EXPECT_EQ(m.files->open_handles(), "");
}

class uefi_road_sweep : public uefi_road_test,
                        public ::testing::WithParamInterface<machine_options> {};

TEST_P(uefi_road_sweep, every_failing_call_of_a_full_boot_ends_the_road_as_it_must) {
    std::vector<service> calls;
    {
        machine reference(GetParam());
        ASSERT_TRUE(run_road(reference).reentry) << reference.fw.output_utf8();
        calls = reference.fw.call_log();
    }
    uint32_t seen[static_cast<int>(service::count)] = {};
    for (service s : calls) {
        uint32_t nth = ++seen[static_cast<int>(s)];
        for (EFI_STATUS status : errors_of(s)) {
            SCOPED_TRACE(std::string(fake::service_name(s)) + " call " + std::to_string(nth) +
                         " fails with " + std::to_string(status & 0xFF));
            machine m(GetParam());
            m.fw.fail_call(s, nth, status);
            outcome o = run_road(m);
            if (o.reentry)
                check_finished_road(m, o);
            else
                check_failed_road(m, o, s, status);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    boots, uefi_road_sweep,
    ::testing::Values(machine_options{FULL_OPTIONS},
                      machine_options{u"root=/dev/vda dtb=board.dtb video=efifb:auto", true}),
    [](const auto& info) { return info.index ? "secure_boot" : "files_and_list"; });

} // namespace
