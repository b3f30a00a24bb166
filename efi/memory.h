// The firmware's memory map and whole pages of EfiLoaderData, below 4 GiB. None of these print:
// their callers report failures in their own words.
#pragma once

#include "efi/uefi_types.h"

// Larger sizes wrap when rounded up to whole pages in 32 bits.
constexpr uint32_t LARGEST_PAGE_ROUNDED_SIZE = 0xFFFFF000;
// The end of what 32-bit addresses reach.
constexpr uint64_t FOUR_GIB = 0x100000000;

// The whole pages that hold size bytes, counted without wrapping.
inline uint64_t pages_for(uint32_t size) {
    return (static_cast<uint64_t>(size) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
}

// Where a read of the memory map stores what it found. The map entry may be pointed elsewhere
// between two reads, so that the buffer of the first survives a second read.
struct memory_map_request {
    EFI_MEMORY_DESCRIPTOR** map;  // receives the buffer's address
    uint32_t* map_size;           // bytes of descriptors in the buffer
    uint32_t* descriptor_size;    // the firmware's stride, 40 bytes or more
    uint32_t* descriptor_version; // may be null
    uint32_t* map_key;            // may be null
    uint32_t* buffer_size;        // bytes allocated: at least 8 descriptors more than the map
};

// Reads the map into a new pool buffer that keeps room for 8 more descriptors. On failure no
// buffer stays allocated.
EFI_STATUS read_memory_map(memory_map_request* request);

// size bytes in whole pages anywhere that keeps the range at or below limit; the start goes to
// address only on success.
EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t limit);

// Gives back size bytes (rounded up to pages) at address; 0 bytes does nothing.
void release_pages(uint32_t size, uint32_t address);

// size bytes at the first place of the map, in the firmware's order, that is conventional
// memory, lies at or above floor on the alignment and ends below 4 GiB.
EFI_STATUS allocate_first_fit(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t floor);

// The descriptor at offset bytes into a map: the firmware's stride may exceed the 40 bytes the
// stub reads.
inline EFI_MEMORY_DESCRIPTOR* descriptor_at(EFI_MEMORY_DESCRIPTOR* map, uint32_t offset) {
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(map) + offset);
}

// Calls visit on each descriptor of a map, at the firmware's stride.
template <class F>
void for_each_descriptor(EFI_MEMORY_DESCRIPTOR* map, uint32_t map_size, uint32_t descriptor_size,
                         F visit) {
    for (uint32_t offset = 0; offset < map_size; offset += descriptor_size)
        visit(descriptor_at(map, offset));
}
