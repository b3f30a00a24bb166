#include "efi/uefi_entry.h"

#include "efi/boot_tree.h"
#include "efi/console.h"
#include "efi/cpu_state.h"
#include "efi/graphics.h"
#include "efi/initrd.h"
#include "efi/kernel_placement.h"
#include "efi/memory.h"
#include "efi/options.h"
#include "efi/random_seed.h"
#include "efi/secure_boot.h"
#include "efi/shared_state.h"
#include "efi/tpm_log.h"
#include "efi/tree_sources.h"
#include "fdt/libfdt.h"
#include "lib/string.h"

namespace {

// The initial RAM disk stays below the kernel's 4 MiB boundary plus 512 MiB (wrapping in 32 bits).
uint32_t initrd_limit(uint32_t kernel_run_address) {
    // Clearing the low 22 bits rounds down to 4 MiB: 0x40008000 becomes 0x40000000 and the limit
    // 0x60000000. A run address of 0xF0000000 wraps to a limit of 0x10000000.
    return (kernel_run_address & ~0x3FFFFFu) + 0x20000000;
}

// Graphics never stop the boot: without a usable device there is simply no record.
framebuffer_record* set_up_framebuffer() {
    UINTN size = 0;
    // With a zero-sized buffer, EFI_BUFFER_TOO_SMALL is the answer that handles exist, and size
    // then holds the bytes their list needs. Any other status means there is nothing to configure.
    EFI_STATUS status = boot_services()->LocateHandle(
        ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return nullptr;
    framebuffer_record* record = create_framebuffer_table();
    if (!record) return nullptr;
    // The record exists before it is filled, so a failed configuration has to take it back; the
    // caller then sees null, just as without a device.
    if (configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
        remove_framebuffer_table(record);
        return nullptr;
    }
    return record;
}

// The firmware's properties tables decide whether the runtime services keep their physical
// addresses.
void read_properties_tables() {
    auto* properties = static_cast<const EFI_PROPERTIES_TABLE*>(
        find_configuration_table(EFI_PROPERTIES_TABLE_GUID));
    // The tested attribute is bit 0, so the result is 0 or 1 and loses nothing if narrowed. A
    // missing table counts as the bit being clear.
    flat_runtime_map = properties
                           ? properties->MemoryProtectionAttribute &
                                 EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA
                           : 0;
    auto* rt_properties = static_cast<const EFI_RT_PROPERTIES_TABLE*>(
        find_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID));
    // Firmware without this table is taken to support every runtime service.
    uint32_t supported = rt_properties
                             ? rt_properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL
                             : EFI_RT_SUPPORTED_ALL;
    // The option is only ever set here, never cleared, so a value it already had survives.
    if (!(supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP)) opt_novamap = 1;
}

// The random base of the runtime services' virtual range, scaled onto 0x7F000000 bytes above
// 0x20000000.
void choose_runtime_base() {
    // Relies on read_properties_tables having set flat_runtime_map. Each early return leaves
    // runtime_virtual_base as it was.
    if (opt_nokaslr || flat_runtime_map) return;
    uint32_t random = 0;
    if (read_rng(sizeof random, &random) != EFI_SUCCESS) return;
    // The product needs up to 42 bits, hence the 64-bit cast. A random value of 0 gives
    // 0x20000000, 0x80000000 gives 0x5F800000, and the largest, 0xFFFFFFFF, gives 0x9EFFFFFF.
    runtime_virtual_base = 0x20000000 + ((static_cast<uint64_t>(random) * 0x3F8) >> 11);
}

// Either failure is only reported; the boot goes on without the table.
void install_memreserve_table() {
    void* block = nullptr;
    if (boot_services()->AllocatePool(EfiLoaderData, sizeof(memreserve_record), &block) !=
        EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    auto* record = static_cast<memreserve_record*>(block);
    // Pool memory arrives uninitialised, so every field is written before the table is published.
    record->size = 0;
    record->count = 0;
    record->next = 0;
    if (boot_services()->InstallConfigurationTable(&QUARN_MEMRESERVE_TABLE_GUID, record) !=
        EFI_SUCCESS)
        stub_log(STUB_ERROR "ERROR: Failed to install memreserve config table!\n");
}

} // namespace

extern "C" EFI_STATUS uefi_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table) {
    system_table = table;
    if (table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

    EFI_STATUS status = check_entry_cpu_state();
    if (status != EFI_SUCCESS) return status;

    void* interface = nullptr;
    status =
        boot_services()->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to get loaded image protocol\n");
        return status;
    }
    auto* image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface);

    int32_t command_line_size = 0;
    char* command_line = load_options_to_utf8(image, &command_line_size);
    if (!command_line) {
        stub_log(STUB_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }
    status = parse_boot_options(command_line);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to parse options\n");
        boot_services()->FreePool(command_line);
        return status;
    }

    stub_log(STUB_INFO "Booting Quarn Kernel...\n");
    framebuffer_record* framebuffer = set_up_framebuffer();

    uint32_t kernel_run_address = 0, image_size = 0, reserve_addr = 0, reserve_size = 0;
    status = place_kernel_image(&kernel_run_address, &image_size, &reserve_addr, &reserve_size);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to relocate kernel\n");
        remove_framebuffer_table(framebuffer);
        boot_services()->FreePool(command_line);
        return status;
    }

    copy_tpm_event_log();

    // Files named on the command line could replace the firmware's description of the machine,
    // so they are taken only while Secure Boot is off.
    uint32_t file_tree = 0, tree = 0, tree_size = 0;
    if (query_secure_boot_state() == secure_boot_state::disabled) {
        status = load_files_from_option(image, u"dtb=", 8, 0xFFFFFFFF, 0xFFFFFFFF, &file_tree,
                                        &tree_size);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_ERROR "ERROR: Failed to load device tree!\n");
            release_pages(image_size, kernel_run_address);
            release_pages(reserve_size, reserve_addr);
            remove_framebuffer_table(framebuffer);
            boot_services()->FreePool(command_line);
            return status;
        }
    } else if (strstr(command_line, "dtb=")) {
        stub_log(STUB_ERROR "ERROR: Ignoring DTB from command line.\n");
    }

    // Files may have been loaded into page 0: their size, not their address, says they were.
    const bool tree_from_files = tree_size != 0;
    if (tree_from_files) {
        tree = file_tree;
        stub_log(STUB_INFO "Using DTB from command line\n");
    } else {
        tree = reinterpret_cast<uintptr_t>(find_firmware_tree(&tree_size));
        if (tree) stub_log(STUB_INFO "Using DTB from configuration table\n");
    }
    if (!tree_from_files && !tree) stub_log(STUB_INFO "Generating empty DTB\n");

    uint32_t initrd = 0, initrd_size = 0;
    if (!opt_noinitrd &&
        load_initrd_from_media_path(&initrd, &initrd_size, initrd_limit(kernel_run_address)) !=
            EFI_SUCCESS)
        stub_log(STUB_ERROR "ERROR: Failed to load initrd!\n");

    install_random_seed();
    read_properties_tables();
    choose_runtime_base();
    install_memreserve_table();

    uint32_t new_tree = 0;
    status = build_boot_tree_and_exit(image_handle, &new_tree, initrd, initrd_size, command_line,
                                      reinterpret_cast<const void*>(static_cast<uintptr_t>(tree)),
                                      tree_size);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to update FDT and exit boot services\n");
        release_pages(initrd_size, initrd);
        if (tree_from_files) release_pages(tree_size, file_tree);
        release_pages(image_size, kernel_run_address);
        release_pages(reserve_size, reserve_addr);
        remove_framebuffer_table(framebuffer);
        boot_services()->FreePool(command_line);
        return status;
    }

    record_exit_cpu_state();
    const void* handed_over = reinterpret_cast<const void*>(static_cast<uintptr_t>(new_tree));
    uefi_reentry(kernel_run_address, new_tree, fdt_totalsize(handed_over));
}
