#include "efi/memory.h"

#include "efi/shared_state.h"

namespace {

constexpr uint32_t FIRST_DESCRIPTOR_COUNT = 32;
constexpr uint32_t SPARE_DESCRIPTORS = 8;

} // namespace

EFI_STATUS read_memory_map(memory_map_request* request) {
    uint32_t& map_size = *request->map_size;
    uint32_t& descriptor_size = *request->descriptor_size;
    uint32_t& buffer_size = *request->buffer_size;
    descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
    // A first guess only: 32 descriptors of 40 bytes make 1280 bytes, and at that stride a map of
    // more than 960 bytes leaves too little spare room and sends the loop round again.
    map_size = FIRST_DESCRIPTOR_COUNT * descriptor_size;
    buffer_size = map_size;
    for (;;) {
        void* buffer = nullptr;
        EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, map_size, &buffer);
        if (status != EFI_SUCCESS) return status;
        auto* map = static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer);

        descriptor_size = 0;
        UINTN key = 0;
        uint32_t version = 0;
        status = boot_services()->GetMemoryMap(&map_size, map, &key, &descriptor_size, &version);
        // A stride shorter than a descriptor (0 included) gives nothing to walk or size a retry
        // by: walking it would read and write past the map's end.
        bool usable = (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL) &&
                      descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR);
        if (!usable) {
            boot_services()->FreePool(map);
            return status == EFI_SUCCESS ? EFI_LOAD_ERROR : status;
        }
        // A map that overflows the buffer has no spare room either.
        bool roomy = status == EFI_SUCCESS && map_size <= buffer_size &&
                     (buffer_size - map_size) / descriptor_size >= SPARE_DESCRIPTORS;
        if (roomy) {
            if (request->map_key) *request->map_key = key;
            if (request->descriptor_version) *request->descriptor_version = version;
            *request->map = map;
            return EFI_SUCCESS;
        }
        // The next buffer is a new allocation, which can itself split a range and lengthen the
        // map; the spare descriptors absorb that. A map of 1600 bytes at a stride of 40 is retried
        // with 1920.
        boot_services()->FreePool(map);
        // A size beyond 4 GiB cannot be allocated; wrapped, it would be retried for ever.
        uint64_t larger = uint64_t{map_size} + uint64_t{SPARE_DESCRIPTORS} * descriptor_size;
        if (larger > UINT32_MAX) return EFI_OUT_OF_RESOURCES;
        map_size = static_cast<uint32_t>(larger);
        buffer_size = map_size;
    }
}

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t limit) {
    if (size > LARGEST_PAGE_ROUNDED_SIZE) return EFI_OUT_OF_RESOURCES;
    // No whole page ends at or below a limit under the first page's last byte.
    if (limit < EFI_PAGE_SIZE - 1) return EFI_NOT_FOUND;
    // Trims the limit to the last byte of a whole page: 0x12345 becomes 0x11FFF, while 0x11FFF
    // stays as it is.
    EFI_PHYSICAL_ADDRESS max = ((limit + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;
    EFI_STATUS status =
        boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &max);
    // By now the firmware has replaced the upper limit in max by the start of the range.
    if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(max);
    return status;
}

void release_pages(uint32_t size, uint32_t address) {
    if (size == 0) return;
    boot_services()->FreePages(address, pages_for(size));
}

EFI_STATUS allocate_first_fit(uint32_t size, uint32_t alignment, uint32_t* address,
                              uint32_t floor) {
    EFI_MEMORY_DESCRIPTOR* map = nullptr;
    uint32_t map_size, descriptor_size, buffer_size;
    memory_map_request request = {&map,    &map_size, &descriptor_size,
                                  nullptr, nullptr,   &buffer_size};
    EFI_STATUS status = read_memory_map(&request);
    if (status != EFI_SUCCESS) return status;

    if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
    status = EFI_NOT_FOUND;
    if (size <= LARGEST_PAGE_ROUNDED_SIZE) {
        size = ((size - 1) | (EFI_PAGE_SIZE - 1)) + 1;
        uint32_t pages = size / EFI_PAGE_SIZE;
        uint32_t count = map_size / descriptor_size;
        for (uint32_t i = 0; i < count; ++i) {
            const EFI_MEMORY_DESCRIPTOR* d = descriptor_at(map, i * descriptor_size);
            // Memory that may be unplugged is no home for the kernel: bit 20 keeps a region
            // out, and only that bit (not bit 16, EFI_MEMORY_MORE_RELIABLE).
            if (d->Type != EfiConventionalMemory || (d->Attribute & EFI_MEMORY_HOT_PLUGGABLE) ||
                d->NumberOfPages < pages)
                continue;
            // The callers keep addresses in 32 bits: a place must end at 4 GiB at the latest.
            // Starting below 4 GiB, nothing that follows wraps in 64 bits.
            uint64_t start = d->PhysicalStart > floor ? d->PhysicalStart : floor;
            if (start >= FOUR_GIB) continue;
            start = ((start - 1) | (alignment - 1)) + 1;
            uint64_t end = start + size;
            // Counted in pages from the region's start, so that a region that claims to run
            // past 2^64 does not wrap either.
            if (end > FOUR_GIB ||
                (end - d->PhysicalStart + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE > d->NumberOfPages)
                continue;
            EFI_PHYSICAL_ADDRESS at = start;
            if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &at) !=
                EFI_SUCCESS)
                continue;
            *address = static_cast<uint32_t>(start);
            status = EFI_SUCCESS;
            break;
        }
    }
    boot_services()->FreePool(map);
    return status;
}
