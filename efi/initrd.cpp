#include "efi/initrd.h"

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/shared_state.h"
#include "efi/uefi_load_file2.h"

namespace {

// A vendor media node with the disk's GUID, then the end of the path.
struct initrd_path {
    EFI_DEVICE_PATH_PROTOCOL vendor;
    EFI_GUID guid;
    EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_path) == 24);

constexpr initrd_path initrd_media_device_path = {
    {0x04, 0x03, {20, 0}}, QUARN_EFI_INITRD_MEDIA_GUID, {0x7F, 0xFF, {4, 0}}};

EFI_STATUS no_disk(uint32_t* address, uint32_t* size) {
    *address = 0;
    *size = 0;
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS load_initrd_from_media_path(uint32_t* address, uint32_t* size, uint32_t hard_limit) {
    if (!address || !size) return EFI_INVALID_PARAMETER;
    // The firmware moves the pointer on, never writes through it.
    auto* path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(&initrd_media_device_path.vendor);
    EFI_HANDLE handle;
    EFI_STATUS status =
        boot_services()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    if (status == EFI_NOT_FOUND) return no_disk(address, size);
    if (status != EFI_SUCCESS) return status;
    EFI_LOAD_FILE2_PROTOCOL* provider;
    status = boot_services()->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID,
                                             reinterpret_cast<void**>(&provider));
    if (status == EFI_NOT_FOUND) return no_disk(address, size);
    if (status != EFI_SUCCESS) return status;

    // The probe must answer EFI_BUFFER_TOO_SMALL with the size: success, or a size of 0 (for
    // which no buffer is too small), is no usable answer.
    UINTN probed = 0;
    status = provider->LoadFile(provider, path, 0, &probed, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL || probed == 0) return EFI_LOAD_ERROR;

    // A size that whole pages cannot hold in 32 bits fails here, with nothing allocated.
    uint32_t pages;
    status = alloc_pages_below(probed, &pages, hard_limit);
    if (status == EFI_NOT_FOUND) return no_disk(address, size);
    if (status != EFI_SUCCESS) return status;

    // A provider that reports more bytes than it was given room for did not keep to the room.
    UINTN loaded = probed;
    status = provider->LoadFile(provider, path, 0, &loaded,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(pages)));
    if (status != EFI_SUCCESS || loaded > probed) {
        release_pages(probed, pages);
        return EFI_LOAD_ERROR;
    }
    // A disk that arrives shorter keeps only the pages its bytes fill, so that a release of
    // (address, size) after a later failure gives back every page; an empty one is no disk.
    const uint64_t kept = pages_for(loaded), taken = pages_for(probed);
    if (kept < taken) boot_services()->FreePages(pages + kept * EFI_PAGE_SIZE, taken - kept);
    if (kept == 0) return no_disk(address, size);
    *address = pages;
    *size = loaded;
    stub_log(STUB_INFO "Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\n");
    return EFI_SUCCESS;
}
