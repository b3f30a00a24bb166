// Built as Thumb code (see CMakeLists.txt), like the firmware's services.
#include "tests/unit/fake_firmware/fake_tcg2.h"

#include <gtest/gtest.h>

namespace fake {

tcg2::tcg2(firmware& fw) {
    // The lambda captures nothing, so it converts to a plain function pointer. It finds the fake
    // through self, which works because the protocol is the first member of interface.
    protocol_ = {{nullptr,
                  [](EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                     EFI_PHYSICAL_ADDRESS* first, EFI_PHYSICAL_ADDRESS* last, uint8_t* truncated) {
                      return reinterpret_cast<interface*>(self)->owner->get_event_log(
                          format, first, last, truncated);
                  }},
                 this};
    fw.install_protocol(fw.add_handle(), EFI_TCG2_PROTOCOL_GUID, &protocol_.protocol);
}

// A later offer for the same format replaces the earlier one.
void tcg2::offer(EFI_TCG2_EVENT_LOG_FORMAT format, uint64_t first, uint64_t last,
                 EFI_STATUS status) {
    answers_[format] = {first, last, status};
}

EFI_STATUS tcg2::get_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* first,
                               EFI_PHYSICAL_ADDRESS* last, uint8_t* truncated) {
    if (firmware::current().boot_services_exited())
        ADD_FAILURE() << "fake TCG2 protocol: used after ExitBootServices";
    // Logged before any check, so the size of the log is this call's number, counted from 1, which
    // is the key that fail_call uses.
    requests_.push_back(format);
    auto fault = faults_.find(static_cast<uint32_t>(requests_.size()));
    if (fault != faults_.end()) return fault->second;
    auto it = answers_.find(format);
    if (it == answers_.end() || !first || !last || !truncated) return EFI_INVALID_PARAMETER;
    // Any nonzero status returns before the outputs are written, so the caller's variables keep
    // their old values.
    if (it->second.status) return it->second.status;
    *first = it->second.first;
    *last = it->second.last;
    *truncated = 0;
    return EFI_SUCCESS;
}

} // namespace fake
