// A fake EFI_TCG2_PROTOCOL on a handle of its own. GetEventLog is Thumb code; it logs the format
// asked for and answers with an injected status where one is set, otherwise as the test set it
// for that format, or EFI_INVALID_PARAMETER for a format that is not offered.
#pragma once

#include "efi/tpm_log.h"
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <map>
#include <vector>

namespace fake {

class tcg2 {
  public:
    explicit tcg2(firmware& fw); // installs the protocol
    tcg2(const tcg2&) = delete;
    tcg2& operator=(const tcg2&) = delete;

    // The addresses of the log's first and last event, and the status, for the format.
    void offer(EFI_TCG2_EVENT_LOG_FORMAT format, uint64_t first, uint64_t last,
               EFI_STATUS status = EFI_SUCCESS);
    // nth counts the GetEventLog calls from 1; the failing call writes nothing.
    void fail_call(uint32_t nth, EFI_STATUS status) { faults_[nth] = status; }
    const std::vector<EFI_TCG2_EVENT_LOG_FORMAT>& requests() const { return requests_; }

    EFI_STATUS get_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* first,
                             EFI_PHYSICAL_ADDRESS* last, uint8_t* truncated);

  private:
    struct answer {
        uint64_t first, last;
        EFI_STATUS status;
    };
    // The protocol pointer that the stub passes back leads to the fake.
    struct interface {
        EFI_TCG2_PROTOCOL protocol;
        tcg2* owner;
    } protocol_;
    std::map<EFI_TCG2_EVENT_LOG_FORMAT, answer> answers_;
    std::vector<EFI_TCG2_EVENT_LOG_FORMAT> requests_;
    std::map<uint32_t, EFI_STATUS> faults_;
};

} // namespace fake
