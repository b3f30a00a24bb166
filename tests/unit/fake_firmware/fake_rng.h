// A fake EFI_RNG_PROTOCOL on a handle of its own. GetRNG is Thumb code; it logs each call,
// answers with an injected status where one is set (writing nothing then), and otherwise fills
// the buffer with bytes that differ from call to call.
#pragma once

#include "efi/random_seed.h"
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <map>
#include <optional>
#include <vector>

namespace fake {

struct rng_call {
    std::optional<EFI_GUID> algorithm; // none for the default algorithm
    UINTN length;
    std::vector<uint8_t> output; // what the call wrote
};

class rng {
  public:
    explicit rng(firmware& fw); // installs the protocol
    rng(const rng&) = delete;
    rng& operator=(const rng&) = delete;

    EFI_RNG_PROTOCOL* protocol() { return &protocol_.protocol; }
    // nth counts the GetRNG calls from 1.
    void fail_call(uint32_t nth, EFI_STATUS status) { faults_[nth] = status; }
    // Every byte that GetRNG writes from now on is this one.
    void fill_with(uint8_t byte) { fill_ = byte; }
    const std::vector<rng_call>& calls() const { return calls_; }

    EFI_STATUS get_rng(const EFI_GUID* algorithm, UINTN length, uint8_t* value);

  private:
    // The protocol pointer that the stub passes back leads to the fake.
    struct interface {
        EFI_RNG_PROTOCOL protocol;
        rng* owner;
    } protocol_;
    std::map<uint32_t, EFI_STATUS> faults_;
    std::optional<uint8_t> fill_;
    std::vector<rng_call> calls_;
};

} // namespace fake
