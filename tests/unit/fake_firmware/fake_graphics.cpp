// The fake graphics output device. Built as Thumb code, as the firmware's services are.
#include "tests/unit/fake_firmware/fake_graphics.h"

#include <gtest/gtest.h>

#include <map>

namespace fake {
namespace {

// Serves graphics modes that a test lists, through a protocol instance embedded in each
// graphics_output. The stub's call carries only the protocol pointer, which the two free functions
// look up in devices() to reach the object's query_mode() or set_mode(). Both methods record the
// requested number before judging it, and a mode switch shows in the mode_ and info_ members to
// which the protocol points. The lookups and allocations need a live firmware.
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;

// The device behind each protocol instance that the stub calls.
std::map<const EFI_GRAPHICS_OUTPUT_PROTOCOL*, graphics_output*>& devices() {
    static std::map<const EFI_GRAPHICS_OUTPUT_PROTOCOL*, graphics_output*> map;
    return map;
}

void expect_boot_services() {
    // This fails the test but does not stop the call, which still gets its normal answer.
    if (firmware::current().boot_services_exited())
        ADD_FAILURE() << "fake graphics output: used after ExitBootServices";
}

EFI_STATUS query_mode_function(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t number, UINTN* size,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    expect_boot_services();
    auto it = devices().find(self);
    if (it == devices().end()) return EFI_INVALID_PARAMETER;
    return it->second->query_mode(number, size, info);
}

EFI_STATUS set_mode_function(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t number) {
    expect_boot_services();
    auto it = devices().find(self);
    if (it == devices().end()) return EFI_INVALID_PARAMETER;
    return it->second->set_mode(number);
}

} // namespace

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_information(const graphics_mode& mode) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
    info.HorizontalResolution = mode.width;
    info.VerticalResolution = mode.height;
    info.PixelFormat = mode.pixel_format;
    info.PixelInformation = mode.masks;
    info.PixelsPerScanLine = mode.pixels_per_line;
    return info;
}

// The protocol points at this object's own members and is registered by its address, so the object
// must stay where it was built. The current number must be an index into the modes, as
// enter_mode() uses at().
graphics_output::graphics_output(std::vector<graphics_mode> modes, uint32_t current,
                                 uint64_t base) {
    protocol_.QueryMode = query_mode_function;
    protocol_.SetMode = set_mode_function;
    protocol_.Mode = &mode_;
    mode_.Info = &info_;
    mode_.SizeOfInfo = sizeof info_;
    mode_.FrameBufferBase = base;
    set_modes(std::move(modes), current);
    devices()[&protocol_] = this;
}

graphics_output::~graphics_output() {
    // Without this, a later call through the old pointer would reach a destroyed object instead of
    // getting EFI_INVALID_PARAMETER.
    devices().erase(&protocol_);
}

EFI_HANDLE graphics_output::install(firmware& fw, bool console) {
    // The handle holds a pointer into this object, which must therefore outlive the firmware's use
    // of it.
    EFI_HANDLE handle = fw.add_handle();
    fw.install_protocol(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &protocol_);
    // The marker's interface is never read.
    if (console) fw.install_protocol(handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
    return handle;
}

void graphics_output::set_modes(std::vector<graphics_mode> modes, uint32_t current) {
    modes_ = std::move(modes);
    queries_.clear();
    set_mode_calls_.clear();
    set_mode_status_ = EFI_SUCCESS;
    switch_anyway_ = false;
    faults_.clear();
    mode_.MaxMode = static_cast<uint32_t>(modes_.size());
    enter_mode(current);
}

void graphics_output::fail_set_mode(EFI_STATUS status, bool switch_anyway) {
    // The failure lasts for every later SetMode until set_modes() or a call with EFI_SUCCESS ends
    // it.
    set_mode_status_ = status;
    switch_anyway_ = switch_anyway;
}

void graphics_output::fail_call(graphics_call call, uint32_t nth, EFI_STATUS status) {
    faults_[{call, nth}] = status;
}

void graphics_output::enter_mode(uint32_t number) {
    mode_.Mode = number;
    info_ = mode_information(modes_.at(number));
}

EFI_STATUS graphics_output::query_mode(uint32_t number, UINTN* size,
                                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    queries_.push_back(number);
    auto fault = faults_.find({graphics_call::QueryMode, queries_.size()});
    if (fault != faults_.end()) return fault->second;
    if (!size || !info || number >= modes_.size()) return EFI_INVALID_PARAMETER;
    if (modes_[number].query_fails) return EFI_DEVICE_ERROR;
    void* block = nullptr;
    EFI_STATUS status =
        firmware::current().allocate_pool(EfiBootServicesData, sizeof **info, &block);
    if (status != EFI_SUCCESS) return status;
    *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block) = mode_information(modes_[number]);
    *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
    *size = sizeof **info;
    return EFI_SUCCESS;
}

EFI_STATUS graphics_output::set_mode(uint32_t number) {
    set_mode_calls_.push_back(number);
    auto fault = faults_.find({graphics_call::SetMode, set_mode_calls_.size()});
    if (fault != faults_.end()) return fault->second;
    if (number >= modes_.size()) return EFI_UNSUPPORTED;
    if (set_mode_status_ != EFI_SUCCESS) {
        if (switch_anyway_) enter_mode(number);
        return set_mode_status_;
    }
    enter_mode(number);
    return EFI_SUCCESS;
}

} // namespace fake
