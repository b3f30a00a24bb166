// The fake PCI devices. Built as Thumb code (see CMakeLists.txt), so that the stub's calls of
// the protocol are interworking calls.
#include "tests/unit/fake_firmware/fake_pci.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fake {
namespace {

constexpr uint32_t CONFIG_SIZE = 256;
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;

// Works only on the very pointer the device installed: a copy of the protocol structure made
// elsewhere has no device pointer after it.
pci_device* owner(EFI_PCI_IO_PROTOCOL* self) {
    return reinterpret_cast<pci_io*>(self)->device;
}

// ADD_FAILURE records the failure without stopping, so a late call is still counted and answered.
void expect_boot_services() {
    if (firmware::current().boot_services_exited())
        ADD_FAILURE() << "fake firmware: PCI I/O protocol used after ExitBootServices";
}

EFI_STATUS pci_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset,
                    UINTN count, void* buffer) {
    expect_boot_services();
    return owner(self)->access(false, width, offset, count, buffer);
}

EFI_STATUS pci_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset,
                     UINTN count, void* buffer) {
    expect_boot_services();
    return owner(self)->access(true, width, offset, count, buffer);
}

EFI_STATUS get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                        UINTN* function) {
    expect_boot_services();
    return owner(self)->location(segment, bus, device, function);
}

} // namespace

// The firmware receives a pointer into this object, so the device must outlive every use of its
// protocol.
pci_device::pci_device(firmware& fw, uint32_t bus, uint32_t device, uint16_t class_code,
                       uint16_t command)
    : fw_(fw), handle_(fw.add_handle()), bus_(bus), device_(device) {
    io_.device = this;
    io_.protocol.Pci.Read = pci_read;
    io_.protocol.Pci.Write = pci_write;
    io_.protocol.GetLocation = get_location;
    std::memcpy(config_ + 0x04, &command, 2);
    // Low byte first on this little-endian target: 0x0300 puts 0x00 at 0x0A and 0x03, the base
    // class, at 0x0B.
    std::memcpy(config_ + 0x0A, &class_code, 2);
    fw.install_protocol(handle_, EFI_PCI_IO_PROTOCOL_GUID, &io_.protocol);
}

uint16_t pci_device::config16(uint32_t offset) const {
    uint16_t value;
    std::memcpy(&value, config_ + offset, 2);
    return value;
}

// Counts the call even if it fails later. An injected EFI_SUCCESS is still a fault, distinct from
// nullopt: the call reports success and does nothing.
std::optional<EFI_STATUS> pci_device::enter(pci_call call) {
    uint32_t nth = ++counts_[static_cast<int>(call)];
    auto fault = faults_.find({call, nth});
    if (fault == faults_.end()) return std::nullopt;
    return fault->second;
}

EFI_STATUS pci_device::access(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset,
                              UINTN count, void* buffer) {
    // Taken before the argument checks so that refused calls count too, though a bad argument's
    // status then wins over the injected one.
    std::optional<EFI_STATUS> fault = enter(write ? pci_call::Write : pci_call::Read);
    if (width > EfiPciIoWidthUint32 || !buffer) return EFI_INVALID_PARAMETER;
    uint32_t size = 1u << width;
    // Dividing avoids the overflow that size * count could have. At offset 252 with 4-byte width
    // one element fits, so a count of 2 is refused.
    if (offset >= CONFIG_SIZE || count > (CONFIG_SIZE - offset) / size)
        return EFI_INVALID_PARAMETER;
    // Logged before the faults are applied, so accesses that fail on purpose appear as well.
    accesses_.push_back({write, width, offset, count, fw_.disconnects().size()});
    if (fault) return *fault;
    // An unset failing_read_offset equals no offset. Only the starting offset is compared: a
    // 4-byte read at 0 passes when 2 is set.
    if (write ? fail_writes : failing_read_offset == offset) return EFI_DEVICE_ERROR;
    if (write)
        std::memcpy(config_ + offset, buffer, size * count);
    else
        std::memcpy(buffer, config_ + offset, size * count);
    return EFI_SUCCESS;
}

EFI_STATUS pci_device::location(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) {
    if (auto fault = enter(pci_call::GetLocation)) return *fault;
    if (!segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
    if (fail_location) return EFI_DEVICE_ERROR;
    *segment = 0;
    *bus = bus_;
    *device = device_;
    *function = 0;
    return EFI_SUCCESS;
}

} // namespace fake
