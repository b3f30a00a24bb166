/*
 * Scans the 32 devices of bus 0 and writes a line for each PCI-to-PCI bridge with the state of its
 * bus-master bit. It only reads configuration space, so the state under test stays as it was
 * found.
 */
#include "tests/system/probe/pci_bridges.h"

namespace probe {
namespace {

enum : uint32_t {
    PCI_VENDOR_ID = 0x00,
    PCI_COMMAND = 0x04,
    PCI_CLASS = 0x0A, // sub-class in the low byte, base class in the high byte
    PCI_HEADER_TYPE = 0x0E,
    COMMAND_BUS_MASTER = 0x0004,
    CLASS_PCI_BRIDGE = 0x0604,
    HEADER_MULTIFUNCTION = 0x80,
};

// A configuration register of bus 0; the window is device memory, read in
// halfwords.
uint16_t config_read16(uint32_t ecam, uint32_t device, uint32_t function, uint32_t offset) {
    // Each device has 32 KiB and each function 4 KiB: device 2, function 1, offset 4 lies at ecam
    // + 0x11004.
    auto* p = reinterpret_cast<volatile const uint16_t*>(
        uintptr_t(ecam + (device << 15) + (function << 12) + offset));
    return *p;
}

void put_hex_digit(report& out, uint32_t value) {
    char s[2] = {"0123456789abcdef"[value & 0xF], 0};
    out.text(s);
}

} // namespace

void report_pci_bridges(uint64_t ecam_base, uint64_t ecam_size, report& out) {
    // Bus 0 fills the first MiB of the window.
    if (ecam_base >> 32 || ecam_size < (1u << 20) || ecam_base + (1u << 20) > 0x100000000) {
        out.field("pci_ecam", "out of reach");
        return;
    }
    uint32_t ecam = uint32_t(ecam_base);
    for (uint32_t device = 0; device < 32; ++device) {
        uint32_t functions = 1;
        for (uint32_t function = 0; function < functions; ++function) {
            // 0xFFFF means that nothing answers. If that is function 0, functions stays 1 and the
            // device is done.
            if (config_read16(ecam, device, function, PCI_VENDOR_ID) == 0xFFFF) continue;
            if (function == 0 &&
                (config_read16(ecam, device, 0, PCI_HEADER_TYPE) & HEADER_MULTIFUNCTION))
                functions = 8;
            if (config_read16(ecam, device, function, PCI_CLASS) != CLASS_PCI_BRIDGE) continue;
            bool master = config_read16(ecam, device, function, PCI_COMMAND) & COMMAND_BUS_MASTER;
            out.text("pci_bridge=00:");
            // Device 31 is 0x1F and prints as 1f; put_hex_digit keeps just the low four bits of
            // each argument.
            put_hex_digit(out, device >> 4);
            put_hex_digit(out, device);
            out.text(".");
            put_hex_digit(out, function);
            out.text(master ? " bus_master=on" : " bus_master=off");
            out.end_line();
        }
    }
}

} // namespace probe
