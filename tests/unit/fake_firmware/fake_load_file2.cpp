// The fake load-file-2 provider. Built as Thumb code, like the firmware's services (see
// CMakeLists.txt).
#include "tests/unit/fake_firmware/fake_load_file2.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fake {
namespace {

// Serves one file through the load-file-2 protocol on a handle of its own. A call enters at the
// free function, which takes the protocol pointer for the struct around it and so reaches the
// right provider. The provider logs the arguments first, then looks for an answer set for that
// call number, and only after that checks the arguments and copies the file.
constexpr uint8_t END_OF_PATH = 0x7F;

std::vector<uint8_t> path_bytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(path);
    size_t length = 0;
    for (;;) {
        // A node's length is 16 bits, low byte first: 0x14, 0x00 is 20, so the next node starts 20
        // bytes on. A length below 4 could not even cover the node's header, and 0 would loop
        // forever, so it ends the walk as well.
        size_t node = bytes[length + 2] | bytes[length + 3] << 8;
        if (bytes[length] == END_OF_PATH || node < 4) return {bytes, bytes + length + 4};
        length += node;
    }
}

} // namespace

EFI_STATUS load_file_function(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                              uint8_t boot_policy, UINTN* size, void* buffer) {
    auto* served = reinterpret_cast<load_file2_provider::served*>(self);
    return served->provider->load_file(path, boot_policy, size, buffer);
}

load_file2_provider::load_file2_provider(firmware& fw, const std::vector<uint8_t>& path,
                                         std::vector<uint8_t> file)
    : handle_(fw.add_handle()), served_{{load_file_function}, this}, file_(std::move(file)) {
    fw.install_device_path(handle_, path);
    fw.install_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &served_.protocol);
}

void load_file2_provider::answer_call(uint32_t nth, EFI_STATUS status) {
    answers_.emplace_back(nth, status);
}

EFI_STATUS load_file2_provider::load_file(EFI_DEVICE_PATH_PROTOCOL* path, uint8_t boot_policy,
                                          UINTN* size, void* buffer) {
    if (firmware::current().boot_services_exited())
        ADD_FAILURE() << "fake load-file-2 provider: used after the exit";
    calls_.push_back(
        {path ? path_bytes(path) : std::vector<uint8_t>{}, boot_policy, size ? *size : 0, buffer});
    // The call is already logged, so the first call compares with 1. Of two answers for one call,
    // the earlier set wins.
    for (const auto& [nth, status] : answers_)
        if (nth == calls_.size()) return status;
    if (!path || !size) return EFI_INVALID_PARAMETER;
    if (boot_policy) return EFI_UNSUPPORTED; // load-file-2 knows no boot policy
    UINTN file_size = static_cast<UINTN>(file_.size());
    if (!buffer || *size < file_size) {
        *size = reported_size_.value_or(file_size);
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, file_.data(), file_.size());
    *size = reported_loaded_.value_or(file_size);
    return EFI_SUCCESS;
}

} // namespace fake
