#include "tests/unit/efi/road_machine.h"

#include "efi/secure_boot.h"
#include "efi/tree_sources.h"
#include "fdt/libfdt.h"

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

namespace {

// Room for the kernel's 34 MiB in either conventional region, runtime regions between them.
const std::vector<fake::region> USUAL_MEMORY = {
    {EfiConventionalMemory, RAM, 0x2800},
    {EfiRuntimeServicesCode, RAM + 0x2800000, 0x10, EFI_MEMORY_RUNTIME},
    {EfiRuntimeServicesData, RAM + 0x2810000, 0x30, EFI_MEMORY_RUNTIME},
    {EfiConventionalMemory, RAM + 0x2900000, 0x2700},
};

} // namespace

machine::machine(const machine_options& options)
    : fw(options.memory.empty() ? USUAL_MEMORY : options.memory) {
    fw.set_descriptor_layout(48, 1);
    fw.set_load_options(options.load_options);
    if (options.secure_boot) {
        fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
        fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 6, {0});
    }
    files = std::make_unique<fake::file_system>(fw);
    files->add_file(u"board.dtb", bytes_of(file_tree));
    if (options.firmware_tree) fw.add_configuration_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
    if (options.protection) {
        properties = {0, sizeof properties, *options.protection};
        fw.add_configuration_table(EFI_PROPERTIES_TABLE_GUID, &properties);
    }
    if (options.runtime_supported) {
        rt_properties = {1, sizeof rt_properties, *options.runtime_supported};
        fw.add_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt_properties);
    }
    disk = std::make_unique<fake::load_file2_provider>(fw, fake::INITRD_MEDIA_PATH, initrd_bytes);
    rng = std::make_unique<fake::rng>(fw);
    tpm = std::make_unique<fake::tcg2>(fw);
    log.add_spec_id_event({SHA256});
    size_t last = log.add_event2(0, EV_SEPARATOR, {SHA256}, std::string(4, '\0'));
    auto first = reinterpret_cast<uintptr_t>(log.bytes().data());
    tpm->offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, first, first + last);
    display = std::make_unique<fake::graphics_output>(
        std::vector<fake::graphics_mode>{
            {640, 480, 1, 640}, {800, 600, 1, 800}, {1024, 768, 1, 1024}},
        1);
    display->install(fw, true);
    bridge = std::make_unique<fake::pci_device>(fw, 0, 1, 0x0604, 0x0007);
    device = std::make_unique<fake::pci_device>(fw, 1, 0, 0x0200, 0x0006);
}

outcome run_road(machine& m, cpu_registers_double::registers registers, uint8_t nokaslr,
                 std::optional<int32_t> level) {
    write_stub_globals(globals_at_load);
    cpu_registers_double::values = registers;
    opt_nokaslr = nokaslr;
    if (level) log_level = *level;
    outcome o;
    o.reentry = reentry_double::run(
        [&] { return uefi_entry(m.fw.image_handle(), m.fw.system_table()); }, &o.status);
    return o;
}

const void* tree_at(uint32_t address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

std::string chosen_string(const void* tree, const char* name) {
    int chosen = fdt_path_offset(tree, "/chosen");
    int length = 0;
    auto* value = static_cast<const char*>(fdt_getprop(tree, chosen, name, &length));
    return value ? std::string(value, length) : std::string("(none)");
}

uint64_t chosen_u64(const void* tree, const char* name) {
    const void* value = fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), name, nullptr);
    return value ? fdt64_ld(static_cast<const fdt64_t*>(value)) : 0;
}

uint32_t chosen_u32(const void* tree, const char* name) {
    const void* value = fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), name, nullptr);
    return value ? fdt32_ld(static_cast<const fdt32_t*>(value)) : 0;
}

uint64_t page_rounded(uint64_t size) {
    return (size + EFI_PAGE_SIZE - 1) & ~uint64_t{EFI_PAGE_SIZE - 1};
}

std::vector<EFI_CONFIGURATION_TABLE> installed_tables(fake::firmware& fw) {
    const EFI_SYSTEM_TABLE* st = fw.system_table();
    return {st->ConfigurationTable, st->ConfigurationTable + st->NumberOfTableEntries};
}

uint64_t kernel_base_of(uint64_t block) {
    constexpr uint64_t boundary = 0x200000;
    return (block & (boundary - 1)) <= 0x3000 ? block & ~(boundary - 1)
                                              : (block | (boundary - 1)) + 1;
}
