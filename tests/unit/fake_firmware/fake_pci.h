// PCI devices for the fake firmware: each has a configuration space and a handle that carries
// its PCI I/O protocol. The protocol's functions are Thumb code, as the firmware's services are;
// they log every configuration access and fail the test when called after ExitBootServices.
#pragma once

#include "efi/uefi_pci_io.h"
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace fake {

enum class pci_call { Read, Write, GetLocation, count };

struct config_access {
    bool write;
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    uint32_t offset;
    UINTN count;
    size_t disconnects_before; // DisconnectController calls the firmware had seen by then
};

class pci_device;

// The protocol first, so that its functions find their device from its address.
struct pci_io {
    EFI_PCI_IO_PROTOCOL protocol;
    pci_device* device;
};

class pci_device {
  public:
    // A device at bus/device/function of segment 0, with the 16-bit class code (base class in
    // the high byte) and command register given, on a new handle of the firmware.
    pci_device(firmware& fw, uint32_t bus, uint32_t device, uint16_t class_code, uint16_t command);
    pci_device(const pci_device&) = delete;
    pci_device& operator=(const pci_device&) = delete;

    EFI_HANDLE handle() const { return handle_; }
    EFI_PCI_IO_PROTOCOL* protocol() { return &io_.protocol; }
    uint16_t config16(uint32_t offset) const;
    const std::vector<config_access>& accesses() const { return accesses_; }

    // Faults: reads at one offset fail, writes fail, GetLocation fails.
    std::optional<uint32_t> failing_read_offset;
    bool fail_writes = false;
    bool fail_location = false;
    // The nth call of the kind (1 is the first) does nothing but return the status.
    void fail_call(pci_call call, uint32_t nth, EFI_STATUS status) {
        faults_[{call, nth}] = status;
    }
    uint32_t calls(pci_call call) const { return counts_[static_cast<int>(call)]; }

    // The protocol's functions, reached through the protocol.
    EFI_STATUS access(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count,
                      void* buffer);
    EFI_STATUS location(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function);

  private:
    firmware& fw_;
    pci_io io_ = {};
    EFI_HANDLE handle_;
    uint32_t bus_, device_;
    uint8_t config_[256] = {};
    std::vector<config_access> accesses_;
    uint32_t counts_[static_cast<int>(pci_call::count)] = {};
    std::map<std::pair<pci_call, uint32_t>, EFI_STATUS> faults_;

    std::optional<EFI_STATUS> enter(pci_call call);
};

} // namespace fake
