/*
 * Quiets PCI DMA in two passes over one list of the handles that carry the PCI I/O protocol. The
 * first pass detaches drivers from devices on buses other than 0, and the second turns off bus
 * mastering in the PCI-to-PCI bridges, on bus 0 too. Both passes skip a handle that cannot be
 * queried and go on with the next, so one failure does not stop the rest. It needs boot services
 * throughout.
 */
#include "efi/pci_dma.h"

#include "efi/console.h"
#include "efi/shared_state.h"
#include "efi/uefi_pci_io.h"

namespace {

constexpr uint32_t PCI_COMMAND = 0x04;
constexpr uint32_t PCI_CLASS = 0x0A; // sub-class in the low byte, base class in the high byte
constexpr uint16_t BUS_MASTER_ENABLE = 0x0004;
constexpr uint16_t CLASS_VGA_DISPLAY = 0x0300;
constexpr uint16_t CLASS_PCI_TO_PCI_BRIDGE = 0x0604;

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
    void* interface = nullptr;
    if (boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) !=
        EFI_SUCCESS)
        return nullptr;
    return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

bool read_config16(EFI_PCI_IO_PROTOCOL* pci, uint32_t offset, uint16_t* value) {
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// A device behind a bridge loses its drivers, so that none of them starts DMA again; a VGA
// display keeps them, so that the console stays.
void disconnect_behind_bridge(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
    if (!pci) return;
    UINTN segment, bus, device, function;
    // Bus 0 is a root bus, so a device there has no PCI-to-PCI bridge above it and keeps its
    // drivers.
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0)
        return;
    uint16_t class_code;
    // If the class cannot be read, the device might be the display, so it is left connected as
    // well.
    if (!read_config16(pci, PCI_CLASS, &class_code) || class_code == CLASS_VGA_DISPLAY) return;
    boot_services()->DisconnectController(handle, nullptr, nullptr);
}

// A bridge without Bus Master Enable forwards no bus-master request from behind it.
void stop_bridge_forwarding(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
    if (!pci) return;
    uint16_t class_code, command;
    if (!read_config16(pci, PCI_CLASS, &class_code) || class_code != CLASS_PCI_TO_PCI_BRIDGE)
        return;
    if (!read_config16(pci, PCI_COMMAND, &command) || !(command & BUS_MASTER_ENABLE)) return;
    // Only bit 2 changes: a command of 0x0007 becomes 0x0003, so the bridge keeps its I/O and
    // memory decoding and the processor still reaches the devices behind it.
    command &= ~BUS_MASTER_ENABLE;
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND, 1, &command) != EFI_SUCCESS)
        stub_log(STUB_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

} // namespace

void stop_pci_bridge_dma() {
    // With no room offered, the firmware answers EFI_BUFFER_TOO_SMALL and stores the bytes needed
    // in size. Success or EFI_NOT_FOUND here means that there is no handle to treat.
    UINTN size = 0;
    EFI_STATUS status = boot_services()->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID,
                                                      nullptr, &size, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
    if (status != EFI_BUFFER_TOO_SMALL) {
        stub_log(STUB_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }
    void* buffer = nullptr;
    if (boot_services()->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    auto* pci_handle = static_cast<EFI_HANDLE*>(buffer);
    if (boot_services()->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size,
                                      pci_handle) != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        boot_services()->FreePool(pci_handle);
        return;
    }
    // The second call has updated size to the bytes it really wrote, so the count covers filled
    // entries only. The drivers go first because stopping one may still need DMA to bring its
    // device to rest.
    uint32_t count = size / sizeof(EFI_HANDLE);
    // Every driver is gone before any bridge stops forwarding.
    for (uint32_t i = 0; i < count; ++i)
        disconnect_behind_bridge(pci_handle[i]);
    for (uint32_t i = 0; i < count; ++i)
        stop_bridge_forwarding(pci_handle[i]);
    boot_services()->FreePool(pci_handle);
}
