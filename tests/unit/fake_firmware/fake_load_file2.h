// A provider of the load-file-2 protocol on a handle with a device path, serving one file (Thumb
// code, as the firmware's services are), with its answers changed where a test needs, and a record
// of its calls. Several providers may exist at once.
#pragma once

#include "efi/uefi_load_file2.h"
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <optional>
#include <vector>

namespace fake {

// The vendor media path on which the stub looks for its initial RAM disk, written out byte by byte.
inline const std::vector<uint8_t> INITRD_MEDIA_PATH = {
    0x04, 0x03, 0x14, 0x00, 0x27, 0xE4, 0x68, 0x55, 0xFC, 0x68, 0x3D, 0x4F,
    0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 0x04, 0x00};

class load_file2_provider {
  public:
    // A new handle with the device path (its bytes, end node included) and the protocol.
    load_file2_provider(firmware& fw, const std::vector<uint8_t>& path, std::vector<uint8_t> file);
    load_file2_provider(const load_file2_provider&) = delete;
    load_file2_provider& operator=(const load_file2_provider&) = delete;

    EFI_HANDLE handle() const { return handle_; }
    // The nth LoadFile call (1 is the first) does nothing but return the status.
    void answer_call(uint32_t nth, EFI_STATUS status);
    // The size that an answer of EFI_BUFFER_TOO_SMALL reports, in place of the file's.
    void report_size(UINTN size) { reported_size_ = size; }
    // The count that a load reports, in place of the bytes it copied.
    void report_loaded(UINTN size) { reported_loaded_ = size; }

    struct call {
        std::vector<uint8_t> path; // the device path handed over, end node included
        uint8_t boot_policy;
        UINTN size; // buffer size on entry
        void* buffer;
    };
    const std::vector<call>& calls() const { return calls_; }

    EFI_STATUS load_file(EFI_DEVICE_PATH_PROTOCOL* path, uint8_t boot_policy, UINTN* size,
                         void* buffer);

  private:
    struct served {
        EFI_LOAD_FILE2_PROTOCOL protocol; // first, so that the protocol leads to its provider
        load_file2_provider* provider;
    };

    EFI_HANDLE handle_;
    served served_;
    std::vector<uint8_t> file_;
    std::optional<UINTN> reported_size_;
    std::optional<UINTN> reported_loaded_;
    std::vector<std::pair<uint32_t, EFI_STATUS>> answers_;
    std::vector<call> calls_;

    friend EFI_STATUS load_file_function(EFI_LOAD_FILE2_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*,
                                         uint8_t, UINTN*, void*);
};

} // namespace fake
