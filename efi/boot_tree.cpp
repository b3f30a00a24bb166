#include "efi/boot_tree.h"

#include "efi/console.h"
#include "efi/exit_boot_services.h"
#include "efi/handover_tree.h"
#include "efi/memory.h"
#include "efi/shared_state.h"

EFI_STATUS build_boot_tree_and_exit(EFI_HANDLE image_handle, uint32_t* new_tree,
                                    uint64_t initrd_start, uint64_t initrd_size,
                                    const char* command_line, const void* tree,
                                    uint32_t tree_size) {
    // The first map's buffer is never read: it is the room for the runtime map, which must
    // exist before the final read, since nothing may allocate from there to the exit.
    EFI_MEMORY_DESCRIPTOR* first_map = nullptr;
    EFI_MEMORY_DESCRIPTOR* final_map = nullptr;
    uint32_t map_size, descriptor_size, descriptor_version, map_key, buffer_size;
    memory_map_request request = {&first_map,          &map_size, &descriptor_size,
                                  &descriptor_version, &map_key,  &buffer_size};
    EFI_STATUS status = read_memory_map(&request);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
        return status;
    }
    stub_log(STUB_INFO "Exiting boot services...\n");
    request.map = &final_map;
    uint32_t runtime_map_size = buffer_size;

    if (alloc_pages_below(HANDOVER_TREE_ROOM, new_tree, 0xFFFFFFFF) != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        boot_services()->FreePool(first_map);
        return EFI_LOAD_ERROR;
    }
    void* handover = reinterpret_cast<void*>(static_cast<uintptr_t>(*new_tree));
    status =
        write_handover_tree(handover, initrd_start, initrd_size, command_line, tree, tree_size);
    if (status != EFI_SUCCESS) stub_log(STUB_ERROR "ERROR: Unable to construct new device tree.\n");

    uint32_t runtime_count = 0;
    if (status == EFI_SUCCESS) {
        exit_hook_context context = {first_map, &runtime_count, handover, runtime_map_size};
        status = leave_boot_services(image_handle, &request, &context, record_final_memory_map);
        if (status != EFI_SUCCESS) stub_log(STUB_ERROR "ERROR: Exit boot services failed.\n");
    }
    if (status != EFI_SUCCESS) {
        release_pages(HANDOVER_TREE_ROOM, *new_tree);
        boot_services()->FreePool(first_map);
        return EFI_LOAD_ERROR;
    }

    // Boot services have ended: nothing is printed or released from here on.
    if (opt_novamap) return EFI_SUCCESS;
    status = runtime_services()->SetVirtualAddressMap(
        runtime_count * descriptor_size, descriptor_size, descriptor_version, first_map);
    // The runtime regions keep their physical addresses; no virtual one may be left in the map.
    if (status != EFI_SUCCESS)
        for_each_descriptor(final_map, map_size, descriptor_size, [](EFI_MEMORY_DESCRIPTOR* d) {
            if (d->Attribute & EFI_MEMORY_RUNTIME) d->VirtualStart = 0;
        });
    return EFI_SUCCESS;
}
