// The exit from boot services with the final memory map, and the runtime map that gives the
// firmware's runtime regions their virtual addresses.
#pragma once

#include "efi/memory.h"
#include "efi/uefi_types.h"

// What record_final_memory_map works on; leave_boot_services hands it on unchanged.
struct exit_hook_context {
    EFI_MEMORY_DESCRIPTOR* runtime_map; // storage of the runtime descriptors
    uint32_t* runtime_count;            // receives the number of descriptors in it
    void* tree;                         // the packed hand-over tree
    uint32_t runtime_map_size;          // bytes of storage behind runtime_map
};

// Runs on the final map between its read and ExitBootServices, where nothing may allocate,
// free or print; 0 lets the exit go on.
using exit_hook = EFI_STATUS (*)(memory_map_request* request, void* context);

// Optionally stops PCI bus mastering, reads the final map, runs the hook and calls
// ExitBootServices, once more with a fresh map when the map changed after its read.
EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, memory_map_request* request, void* context,
                               exit_hook hook);

// The exit hook of the hand-over: fills the runtime map and writes the final map's address,
// size, descriptor size and version into the placeholders of the tree's "/chosen". 0, or
// EFI_LOAD_ERROR when the map cannot be recorded. Hidden, so that its address is taken
// relative to the PC, not from the global offset table.
#pragma GCC visibility push(hidden)
EFI_STATUS record_final_memory_map(memory_map_request* request, void* context);
#pragma GCC visibility pop

// Sets VirtualStart of every runtime descriptor of the map (packed upward from
// runtime_virtual_base, or the physical start under a flat map or novamap) and, unless novamap
// is set, copies each of them whole to runtime_map; *count receives the number of copies.
void build_runtime_map(EFI_MEMORY_DESCRIPTOR* map, uint32_t map_size, uint32_t descriptor_size,
                       EFI_MEMORY_DESCRIPTOR* runtime_map, uint32_t* count);
