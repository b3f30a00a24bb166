// Built as Thumb code (see CMakeLists.txt), like the firmware's services.
#include "tests/unit/fake_firmware/fake_rng.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fake {

// Installs a random number protocol whose function leads back to this object through the struct
// around the protocol. Each call is logged before anything can fail, so the log's length is the
// call number that injected faults are matched against.
rng::rng(firmware& fw) {
    protocol_ = {
        {nullptr,
         [](EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length, uint8_t* value) {
             return reinterpret_cast<interface*>(self)->owner->get_rng(algorithm, length, value);
         }},
        this};
    fw.install_protocol(fw.add_handle(), EFI_RNG_PROTOCOL_GUID, &protocol_.protocol);
}

EFI_STATUS rng::get_rng(const EFI_GUID* algorithm, UINTN length, uint8_t* value) {
    if (firmware::current().boot_services_exited())
        ADD_FAILURE() << "fake RNG protocol: used after ExitBootServices";
    calls_.push_back({algorithm ? std::optional<EFI_GUID>(*algorithm) : std::nullopt, length, {}});
    auto fault = faults_.find(static_cast<uint32_t>(calls_.size()));
    if (fault != faults_.end()) return fault->second;
    if (!value || length == 0) return EFI_INVALID_PARAMETER;
    std::vector<uint8_t>& output = calls_.back().output;
    // Without a fixed fill byte, the first call gives 0x41, 0x48, 0x4F and so on, and the second
    // starts at 0x81.
    for (UINTN i = 0; i < length; ++i)
        output.push_back(fill_.value_or(static_cast<uint8_t>(calls_.size() * 0x40 + i * 7 + 1)));
    std::copy(output.begin(), output.end(), value);
    return EFI_SUCCESS;
}

} // namespace fake
