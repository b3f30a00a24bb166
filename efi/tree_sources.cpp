#include "efi/tree_sources.h"

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/options.h"
#include "efi/shared_state.h"
#include "efi/uefi_file.h"
#include "fdt/libfdt.h"
#include "lib/string.h"

namespace {

constexpr uint32_t NAME_UNITS = 255;

// GetInfo's record, with room for the file's own name.
struct file_record {
    EFI_FILE_INFO info;
    CHAR16 own_name[NAME_UNITS + 1];
};
static_assert(sizeof(file_record) == 0x250);

// The files loaded so far, back to back. Pages are held exactly while the total is not 0: the
// firmware may grant page 0, so the address alone cannot tell.
struct load_area {
    uint32_t address = 0;
    uint32_t total = 0;
};

struct limits {
    uint32_t soft;
    uint32_t hard;
};

uint8_t* at_address(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// Copies the name that follows an occurrence (separators right after it skipped) into name,
// slashes as backslashes; returns the index of the first unit not consumed.
uint32_t take_file_name(const CHAR16* units, uint32_t count, uint32_t at, CHAR16* name) {
    while (at < count && (units[at] == u'\\' || units[at] == u'/'))
        ++at;
    uint32_t length = 0;
    for (uint32_t read = 0; read < NAME_UNITS && at < count; ++read) {
        CHAR16 unit = units[at++];
        if (unit == 0 || unit == u'\n' || unit == u' ') break;
        name[length++] = unit == u'/' ? u'\\' : unit;
    }
    name[length] = 0;
    return at;
}

EFI_STATUS open_volume(EFI_HANDLE device, EFI_FILE_PROTOCOL** root) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs_proto;
    EFI_STATUS status = boot_services()->HandleProtocol(
        device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void**>(&fs_proto));
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
    }
    status = fs_proto->OpenVolume(fs_proto, root);
    if (status != EFI_SUCCESS) stub_log(STUB_ERROR "ERROR: Failed to open volume\n");
    return status;
}

// Makes the area large enough for file_size more bytes. A larger page count takes a new range
// that the bytes so far move into. An area that 32 bits could not span is refused here, before
// anything of the file is read.
EFI_STATUS grow(load_area& area, uint64_t file_size, limits limit) {
    if (file_size > LARGEST_PAGE_ROUNDED_SIZE - area.total) return EFI_OUT_OF_RESOURCES;
    uint32_t grown = area.total + static_cast<uint32_t>(file_size);
    if (pages_for(grown) <= pages_for(area.total)) return EFI_SUCCESS;

    uint32_t address;
    // Only a lack of memory below the soft limit falls back to the hard one.
    EFI_STATUS status = EFI_OUT_OF_RESOURCES;
    if (limit.soft < limit.hard) status = alloc_pages_below(grown, &address, limit.soft);
    if (status == EFI_OUT_OF_RESOURCES) status = alloc_pages_below(grown, &address, limit.hard);
    if (status != EFI_SUCCESS) return status;
    if (area.total) {
        memcpy(at_address(address), at_address(area.address), area.total);
        release_pages(area.total, area.address);
    }
    area.address = address;
    return EFI_SUCCESS;
}

// Reads size bytes to the buffer. A Read that succeeds with no byte would never finish the file,
// and one that claims more than it was asked for would count bytes that are not in the area:
// both fail the read.
EFI_STATUS read_all(EFI_FILE_PROTOCOL* file, uint8_t* buffer, uint32_t size) {
    while (size) {
        UINTN chunk = size;
        EFI_STATUS status = file->Read(file, &chunk, buffer);
        if (status != EFI_SUCCESS) return status;
        if (chunk == 0 || chunk > size) return EFI_LOAD_ERROR;
        buffer += chunk;
        size -= chunk;
    }
    return EFI_SUCCESS;
}

// Opens the named file, appends it to the area and closes it. After a failed read the area's
// total covers the file, so that a release gives back the whole range.
EFI_STATUS load_file(EFI_FILE_PROTOCOL* root, const CHAR16* name, load_area& area, limits limit) {
    EFI_FILE_PROTOCOL* file;
    EFI_STATUS status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to open file: %ls\n", name);
        return status;
    }
    file_record record;
    UINTN record_size = sizeof record;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &record_size, &record);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to get file info\n");
    } else if (record.info.Attribute & EFI_FILE_DIRECTORY) {
        // Firmware opens a folder as it opens a file, and reading it lists its entries: no tree
        // is there, so the name is refused as one that names no file.
        stub_log(STUB_ERROR "ERROR: Failed to open file: %ls\n", name);
        status = EFI_NOT_FOUND;
    } else if ((status = grow(area, record.info.FileSize, limit)) != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to allocate memory for files\n");
    } else {
        uint32_t offset = area.total;
        uint32_t size = static_cast<uint32_t>(record.info.FileSize);
        area.total += size;
        status = read_all(file, at_address(area.address) + offset, size);
        if (status != EFI_SUCCESS) stub_log(STUB_ERROR "ERROR: Failed to read file\n");
    }
    file->Close(file);
    return status;
}

} // namespace

void* find_firmware_tree(uint32_t* size) {
    void* tree = find_configuration_table(EFI_DTB_TABLE_GUID);
    if (!tree) return nullptr;
    if (fdt_check_header(tree) != 0) {
        stub_log(STUB_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = fdt_totalsize(tree);
    return tree;
}

EFI_STATUS load_files_from_option(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option,
                                  int32_t option_size, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* address, uint32_t* size) {
    // A negative size would make the comparison read far beyond both strings.
    if (!address || !size || option_size < 0) return EFI_INVALID_PARAMETER;
    const CHAR16* units = static_cast<const CHAR16*>(image->LoadOptions);
    uint32_t units_size = image->LoadOptionsSize;
    adjust_load_options(&units, &units_size);
    // Load options without an address hold nothing, whatever size they claim.
    uint32_t count = units ? units_size / 2 : 0;
    uint32_t option_units = static_cast<uint32_t>(option_size) / 2;

    load_area area;
    EFI_FILE_PROTOCOL* root = nullptr;
    CHAR16 name[NAME_UNITS + 1];
    // At least one unit must follow an occurrence.
    for (uint32_t at = 0; at + option_units < count;) {
        if (memcmp(units + at, option, static_cast<uint32_t>(option_size)) != 0) {
            ++at;
            continue;
        }
        uint32_t next = take_file_name(units, count, at + option_units, name);
        units += next;
        count -= next;
        at = 0;

        EFI_STATUS status;
        if (!root && (status = open_volume(image->DeviceHandle, &root)) != EFI_SUCCESS)
            return status;
        status = load_file(root, name, area, {soft_limit, hard_limit});
        if (status != EFI_SUCCESS) {
            root->Close(root);
            release_pages(area.total, area.address);
            return status;
        }
    }
    *address = area.address;
    *size = area.total;
    if (root) root->Close(root);
    return EFI_SUCCESS;
}
