#include "efi/kernel_placement.h"

#include "efi/console.h"
#include "efi/kernel_size.h"
#include "efi/memory.h"
#include "efi/shared_state.h"
#include "lib/string.h"

namespace {

constexpr uint32_t KERNEL_BLOCK_SIZE = 0x2200000; // the reservation and one 2 MiB boundary
constexpr uint32_t RESERVE_SIZE = 0x2000000;
constexpr uint32_t KERNEL_BASE_ALIGNMENT = 0x200000;
constexpr uint32_t RESERVE_OFFSET = 0x3000; // from kernel_base
constexpr uint32_t RUN_OFFSET = 0x8000;     // from kernel_base
// From the run address to the end of the reservation.
constexpr uint32_t KERNEL_ROOM = RESERVE_SIZE - (RUN_OFFSET - RESERVE_OFFSET);

} // namespace

EFI_STATUS place_kernel_image(uint32_t* run_address, uint32_t* image_size, uint32_t* reserve_addr,
                              uint32_t* reserve_size) {
    // The decompressor writes the kernel from the run address on, and the kernel then uses its
    // zero-initialised end: beyond the fixed reservation that would be memory that the final
    // map calls free or that holds the tree and the initial RAM disk.
    uint64_t kernel = uint64_t{recorded_payload_size()} + recorded_kernel_zero_size();
    if (kernel > KERNEL_ROOM) {
        stub_log(STUB_ERROR "ERROR: Kernel needs 0x%llx bytes but only 0x%lx are reserved for it; "
                            "this image can start only from a boot loader\n",
                 static_cast<unsigned long long>(kernel), static_cast<unsigned long>(KERNEL_ROOM));
        return EFI_LOAD_ERROR;
    }

    uint32_t alloc;
    EFI_STATUS status = allocate_first_fit(KERNEL_BLOCK_SIZE, EFI_PAGE_SIZE, &alloc, 0);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    // The reservation begins 0x3000 above kernel_base, so a block that starts at most 0x3000
    // past a boundary holds it from that boundary on; otherwise the next boundary serves.
    constexpr uint32_t mask = KERNEL_BASE_ALIGNMENT - 1;
    uint32_t kernel_base;
    if ((alloc & mask) <= RESERVE_OFFSET) {
        kernel_base = alloc & ~mask;
    } else {
        kernel_base = ((alloc - 1) | mask) + 1;
        stub_log(STUB_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                 static_cast<unsigned long>(alloc), static_cast<unsigned long>(kernel_base));
    }
    uint32_t reserve = kernel_base + RESERVE_OFFSET;

    // Head and tail of the block go back; their statuses do not matter, since pages that stay
    // claimed harm nothing.
    release_pages(reserve - alloc, alloc);
    release_pages(alloc + KERNEL_BLOCK_SIZE - (reserve + RESERVE_SIZE), reserve + RESERVE_SIZE);

    *run_address = kernel_base + RUN_OFFSET;
    *image_size = 0;
    *reserve_addr = reserve;
    *reserve_size = RESERVE_SIZE;
    stub_log(STUB_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
             static_cast<unsigned long>(*run_address), static_cast<unsigned long>(reserve));
    return EFI_SUCCESS;
}

EFI_STATUS move_image_to_allocation(uint32_t* image_address, uint32_t image_size,
                                    uint32_t allocation_size, uint32_t preferred_address,
                                    uint32_t alignment, uint32_t floor) {
    if (!image_address || image_size == 0 || allocation_size == 0 || allocation_size < image_size)
        return EFI_INVALID_PARAMETER;

    uint64_t pages = pages_for(allocation_size);
    EFI_PHYSICAL_ADDRESS at = preferred_address;
    // A place that runs past 4 GiB cannot be copied to through 32-bit addresses: first fit then.
    bool placed =
        at + pages * EFI_PAGE_SIZE <= FOUR_GIB &&
        boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &at) == EFI_SUCCESS;
    uint32_t new_address = preferred_address;
    if (!placed) {
        EFI_STATUS status = allocate_first_fit(allocation_size, alignment, &new_address, floor);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    memcpy(reinterpret_cast<void*>(new_address), reinterpret_cast<const void*>(*image_address),
           image_size);
    *image_address = new_address;
    return EFI_SUCCESS;
}
