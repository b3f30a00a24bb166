#include "efi/exit_boot_services.h"

#include "efi/pci_dma.h"
#include "efi/shared_state.h"
#include "fdt/libfdt.h"
#include "lib/string.h"

namespace {

constexpr uint64_t SMALL_BLOCK = 0x10000; // virtual and physical agree modulo 64 KiB
constexpr uint64_t LARGE_BLOCK = 0x200000;

bool is_runtime(const EFI_MEMORY_DESCRIPTOR* d) {
    return d->Attribute & EFI_MEMORY_RUNTIME;
}

// The region's virtual address above the cursor, which moves past it. A large region that
// starts on 2 MiB keeps that alignment, so that it can still be mapped in 2 MiB blocks.
uint64_t pack_region(const EFI_MEMORY_DESCRIPTOR* d, uint64_t* cursor) {
    uint64_t offset = d->PhysicalStart & (SMALL_BLOCK - 1);
    uint64_t span = offset + d->NumberOfPages * EFI_PAGE_SIZE;
    bool large = (d->PhysicalStart & (LARGE_BLOCK - 1)) == 0 && span >= LARGE_BLOCK;
    uint64_t alignment = large ? LARGE_BLOCK : SMALL_BLOCK;
    uint64_t block = (*cursor + alignment - 1) & ~(alignment - 1);
    *cursor = block + span;
    return block + offset;
}

// The runtime map lives in a buffer that cannot grow between the final read of the map and
// the exit: the copies of the runtime descriptors must fit in it.
bool runtime_map_fits(EFI_MEMORY_DESCRIPTOR* map, uint32_t map_size, uint32_t descriptor_size,
                      uint32_t room) {
    if (opt_novamap) return true; // nothing is copied
    uint32_t count = 0;
    for_each_descriptor(map, map_size, descriptor_size,
                        [&](EFI_MEMORY_DESCRIPTOR* d) { count += is_runtime(d); });
    return count <= room / descriptor_size;
}

bool set_in_place_u32(void* tree, int node, const char* name, uint32_t value) {
    uint8_t bytes[4];
    fdt32_st(bytes, value);
    return fdt_setprop_inplace(tree, node, name, bytes, sizeof bytes) == 0;
}

bool set_in_place_u64(void* tree, int node, const char* name, uint64_t value) {
    uint8_t bytes[8];
    fdt64_st(bytes, value);
    return fdt_setprop_inplace(tree, node, name, bytes, sizeof bytes) == 0;
}

// The second attempt, after ExitBootServices found the map changed since its read: the map is
// read again into the same buffer, and nothing else is called before the exit.
EFI_STATUS retry_exit(EFI_HANDLE image_handle, memory_map_request* request, void* context,
                      exit_hook hook) {
    *request->map_size = *request->buffer_size;
    EFI_STATUS status =
        boot_services()->GetMemoryMap(request->map_size, *request->map, request->map_key,
                                      request->descriptor_size, request->descriptor_version);
    if (status != EFI_SUCCESS) return status;
    status = hook(request, context);
    if (status != EFI_SUCCESS) return status;
    return boot_services()->ExitBootServices(image_handle, *request->map_key);
}

} // namespace

EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, memory_map_request* request, void* context,
                               exit_hook hook) {
    if (opt_disable_pci_dma) stop_pci_bridge_dma();
    EFI_STATUS status = read_memory_map(request);
    if (status != EFI_SUCCESS) return status;
    status = hook(request, context);
    if (status == EFI_SUCCESS) {
        status = boot_services()->ExitBootServices(image_handle, *request->map_key);
        if (status == EFI_INVALID_PARAMETER)
            status = retry_exit(image_handle, request, context, hook);
    }
    // Memory services stay usable after a failed exit: the final map goes back on every failure.
    if (status != EFI_SUCCESS) boot_services()->FreePool(*request->map);
    return status;
}

EFI_STATUS record_final_memory_map(memory_map_request* request, void* context) {
    auto* hook_context = static_cast<exit_hook_context*>(context);
    EFI_MEMORY_DESCRIPTOR* map = *request->map;
    uint32_t map_size = *request->map_size;
    uint32_t descriptor_size = *request->descriptor_size;
    // The map read again after a stale key comes straight from the firmware: a stride shorter
    // than a descriptor (0 included) would read and write past the map's end, and 0 would
    // neither move through the map nor divide its room.
    if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) ||
        !runtime_map_fits(map, map_size, descriptor_size, hook_context->runtime_map_size))
        return EFI_LOAD_ERROR;
    build_runtime_map(map, map_size, descriptor_size, hook_context->runtime_map,
                      hook_context->runtime_count);

    void* tree = hook_context->tree;
    int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0) return EFI_LOAD_ERROR;
    // In place only: the placeholders fixed each length, and the tree must not move now.
    bool recorded =
        set_in_place_u64(tree, chosen, "quarn,uefi-mmap-start", reinterpret_cast<uintptr_t>(map)) &&
        set_in_place_u32(tree, chosen, "quarn,uefi-mmap-size", map_size) &&
        set_in_place_u32(tree, chosen, "quarn,uefi-mmap-desc-size", descriptor_size) &&
        set_in_place_u32(tree, chosen, "quarn,uefi-mmap-desc-ver", *request->descriptor_version);
    return recorded ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

void build_runtime_map(EFI_MEMORY_DESCRIPTOR* map, uint32_t map_size, uint32_t descriptor_size,
                       EFI_MEMORY_DESCRIPTOR* runtime_map, uint32_t* count) {
    *count = 0;
    auto* out = reinterpret_cast<uint8_t*>(runtime_map);
    uint64_t cursor = runtime_virtual_base;
    for_each_descriptor(map, map_size, descriptor_size, [&](EFI_MEMORY_DESCRIPTOR* d) {
        if (!is_runtime(d)) return;
        d->VirtualStart = d->PhysicalStart;
        if (opt_novamap) return;
        if (!flat_runtime_map) d->VirtualStart = pack_region(d, &cursor);
        memcpy(out, d, descriptor_size);
        out += descriptor_size;
        ++*count;
    });
}
