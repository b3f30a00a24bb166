// A graphics output device for the fake firmware: modes that a test sets, QueryMode answers in
// pool blocks that the firmware's leak check sees, and calls that can be made to fail.
#pragma once

#include "efi/uefi_graphics.h"
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <map>
#include <utility>
#include <vector>

namespace fake {

enum class graphics_call { QueryMode, SetMode };

struct graphics_mode {
    uint32_t width;
    uint32_t height;
    int32_t pixel_format;
    uint32_t pixels_per_line;
    EFI_PIXEL_BITMASK masks = {};
    bool query_fails = false; // QueryMode answers EFI_DEVICE_ERROR for this mode
};

class graphics_output {
  public:
    // A device in mode current of the modes, with its framebuffer at base; the modes are
    // numbered in order.
    graphics_output(std::vector<graphics_mode> modes, uint32_t current, uint64_t base = 0x40000000);
    ~graphics_output();
    graphics_output(const graphics_output&) = delete;
    graphics_output& operator=(const graphics_output&) = delete;

    EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol() { return &protocol_; }
    // A new handle with this device's protocol, and with the console-out marker when asked.
    EFI_HANDLE install(firmware& fw, bool console);
    // Gives the device other modes, in mode current of them, and forgets its calls and its
    // faults, as if it were another device.
    void set_modes(std::vector<graphics_mode> modes, uint32_t current);

    uint32_t current_mode() const { return mode_.Mode; }
    const std::vector<uint32_t>& queries() const { return queries_; }
    const std::vector<uint32_t>& set_mode_calls() const { return set_mode_calls_; }
    // SetMode answers status from now on; with switch_anyway it switches before it fails.
    void fail_set_mode(EFI_STATUS status, bool switch_anyway = false);
    // The nth call of the kind (1 is the first) does nothing but return the status.
    void fail_call(graphics_call call, uint32_t nth, EFI_STATUS status);

    EFI_STATUS query_mode(uint32_t number, UINTN* size,
                          EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
    EFI_STATUS set_mode(uint32_t number);

  private:
    void enter_mode(uint32_t number);

    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol_ = {};
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_ = {};
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_ = {};
    std::vector<graphics_mode> modes_;
    std::vector<uint32_t> queries_;
    std::vector<uint32_t> set_mode_calls_;
    EFI_STATUS set_mode_status_ = EFI_SUCCESS;
    bool switch_anyway_ = false;
    std::map<std::pair<graphics_call, uint32_t>, EFI_STATUS> faults_;
};

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_information(const graphics_mode& mode);

} // namespace fake
