/*
 * Finds the file system the launcher was loaded from, reads whole files from it and builds device
 * paths to its files. open_volume must succeed first: it fills the volume that the other two
 * functions take their boot services, root directory and device handle from. Both hand back pool
 * memory that the caller owns, and set their results only on success.
 */
#include "tests/system/launcher/volume.h"

#include "lib/string.h"
#include "tests/system/launcher/text.h"

namespace launcher {
namespace {

constexpr uint8_t MEDIA_DEVICE_PATH = 4;
constexpr uint8_t MEDIA_FILEPATH_DP = 4;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7F;
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// The length counts the node's 4-byte header as well and is put together from bytes, low byte
// first: 0x2C and 0x01 give 300.
uint32_t node_length(const EFI_DEVICE_PATH_PROTOCOL* node) {
    return node->Length[0] | node->Length[1] << 8;
}

void set_node(EFI_DEVICE_PATH_PROTOCOL* node, uint8_t type, uint8_t sub_type, uint32_t length) {
    node->Type = type;
    node->SubType = sub_type;
    node->Length[0] = uint8_t(length);
    node->Length[1] = uint8_t(length >> 8);
}

} // namespace

EFI_STATUS open_volume(EFI_SYSTEM_TABLE* st, EFI_HANDLE launcher_image, volume& v) {
    EFI_BOOT_SERVICES* bs = st->BootServices;
    EFI_LOADED_IMAGE_PROTOCOL* self;
    EFI_STATUS status = bs->HandleProtocol(launcher_image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                           reinterpret_cast<void**>(&self));
    if (status) return status;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs;
    status = bs->HandleProtocol(self->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                reinterpret_cast<void**>(&fs));
    if (status) return status;
    v.st = st;
    v.device = self->DeviceHandle;
    return fs->OpenVolume(fs, &v.root);
}

EFI_STATUS read_file(const volume& v, const char* path, EFI_MEMORY_TYPE type, uint8_t** data,
                     uint32_t* size) {
    EFI_BOOT_SERVICES* bs = v.st->BootServices;
    CHAR16 name[256];
    // The terminator takes one of the 256 units, so a path may have at most 255 characters.
    if (!ascii_to_utf16(path, name, sizeof name / sizeof name[0])) return EFI_INVALID_PARAMETER;
    EFI_FILE_PROTOCOL* file;
    EFI_STATUS status = v.root->Open(v.root, &file, name, EFI_FILE_MODE_READ, 0);
    if (status) return status;

    // The fixed part of the record and room for the file's name.
    alignas(8) uint8_t info[sizeof(EFI_FILE_INFO) + 512];
    UINTN info_size = sizeof info;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
    uint64_t length = reinterpret_cast<EFI_FILE_INFO*>(info)->FileSize;
    // The limit of 256 MiB keeps the length, and the extra byte for the terminator, within 32
    // bits.
    if (!status && length >= 0x10000000) status = EFI_OUT_OF_RESOURCES;
    uint8_t* buffer = nullptr;
    if (!status)
        status = bs->AllocatePool(type, UINTN(length) + 1, reinterpret_cast<void**>(&buffer));
    UINTN done = 0;
    // Read may deliver less than asked for and puts the count in chunk, so the loop goes on until
    // the whole length has arrived. An empty file skips it and yields just the zero byte.
    while (!status && done < length) {
        UINTN chunk = UINTN(length) - done;
        status = file->Read(file, &chunk, buffer + done);
        if (!status && chunk == 0) status = EFI_DEVICE_ERROR; // the file ended early
        done += chunk;
    }
    file->Close(file);
    // All failures after the open meet here, so the buffer is freed in one place.
    if (status) {
        if (buffer) bs->FreePool(buffer);
        return status;
    }
    buffer[length] = 0;
    *data = buffer;
    *size = uint32_t(length);
    return EFI_SUCCESS;
}

EFI_STATUS file_device_path(const volume& v, const char* path, EFI_DEVICE_PATH_PROTOCOL** result) {
    EFI_BOOT_SERVICES* bs = v.st->BootServices;
    EFI_DEVICE_PATH_PROTOCOL* device;
    EFI_STATUS status = bs->HandleProtocol(v.device, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                           reinterpret_cast<void**>(&device));
    if (status) return status;
    // The device's own nodes, up to its end node.
    uint32_t device_length = 0;
    for (auto* node = reinterpret_cast<uint8_t*>(device);
         reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node)->Type != END_DEVICE_PATH_TYPE;) {
        uint32_t n = node_length(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node));
        // A length below the header's size, zero above all, would keep the walk from moving on to
        // the next node.
        if (n < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return EFI_INVALID_PARAMETER;
        device_length += n;
        node += n;
    }
    uint32_t name_units = uint32_t(strlen(path)) + 1;
    // For a path of 9 characters, the name takes 10 units with its terminator and the node 4 + 20
    // = 24 bytes.
    uint32_t file_length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + 2 * name_units;
    uint32_t total = device_length + file_length + sizeof(EFI_DEVICE_PATH_PROTOCOL);
    uint8_t* out;
    status = bs->AllocatePool(EfiLoaderData, total, reinterpret_cast<void**>(&out));
    if (status) return status;

    // The device's end node is left out, since it would end the path before the file node.
    memcpy(out, device, device_length);
    auto* file = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(out + device_length);
    set_node(file, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, file_length);
    // The name in UTF-16 right behind the node's header, at any alignment.
    uint8_t* name = out + device_length + sizeof(EFI_DEVICE_PATH_PROTOCOL);
    for (uint32_t i = 0; i < name_units; ++i) {
        name[2 * i] = uint8_t(path[i]);
        name[2 * i + 1] = 0;
    }
    set_node(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(out + device_length + file_length),
             END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
             sizeof(EFI_DEVICE_PATH_PROTOCOL));
    *result = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(out);
    return EFI_SUCCESS;
}

} // namespace launcher
