/*
 * Runs stop_pci_bridge_dma over fake PCI devices and checks which handles lose their drivers and
 * which command registers change. A test adds its devices, sets any faults and then calls run,
 * which also checks for leaks and for the shape of the configuration accesses. The expected handle
 * lists follow the order in which the devices were added.
 */
#include "efi/pci_dma.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/fake_firmware/fake_pci.h"

#include <memory>

namespace {

using fake::pci_device;
using fake::service;

constexpr uint16_t VGA = 0x0300, OTHER_DISPLAY = 0x0380, NETWORK = 0x0200, BRIDGE = 0x0604;

class pci_dma_test : public stub_test {
  protected:
    // The vector holds pointers, so the references handed to a test stay valid when later devices
    // make it grow.
    pci_device& add(uint32_t bus, uint16_t class_code, uint16_t command) {
        devices.push_back(
            std::make_unique<pci_device>(fw, bus, devices.size(), class_code, command));
        return *devices.back();
    }
    std::vector<EFI_HANDLE> disconnected() const {
        std::vector<EFI_HANDLE> handles;
        for (const auto& call : fw.disconnects()) {
            // A null driver and a null child ask the firmware to disconnect all drivers from the
            // controller, not one driver or one child.
            EXPECT_EQ(call.driver, nullptr);
            EXPECT_EQ(call.child, nullptr);
            handles.push_back(call.controller);
        }
        return handles;
    }
    static std::vector<fake::config_access> writes(const pci_device& d) {
        std::vector<fake::config_access> found;
        for (const auto& a : d.accesses())
            if (a.write) found.push_back(a);
        return found;
    }
    void run() {
        stop_pci_bridge_dma();
        EXPECT_EQ(fw.leaks(), "");
        for (const auto& d : devices)
            for (const auto& a : d->accesses()) {
                EXPECT_EQ(a.width, EfiPciIoWidthUint16);
                EXPECT_EQ(a.count, 1u);
            }
    }

    std::vector<std::unique_ptr<pci_device>> devices;
};

TEST_F(pci_dma_test, no_pci_handle_changes_nothing) {
    run();
    EXPECT_EQ(fw.output_utf8(), "");
    EXPECT_EQ(fw.call_log(), std::vector<service>{service::LocateHandle});
}

TEST_F(pci_dma_test, devices_behind_bridges_lose_their_drivers_and_bridges_stop_forwarding) {
    // Bit 2 of the command register, 0x0004, is Bus Master Enable. The device on bus 0 and the VGA
    // one keep their drivers although both have the bit set; class 0x0380 is a display too, but is
    // not spared.
    pci_device& on_bus_0 = add(0, NETWORK, 0x0007);
    pci_device& vga = add(1, VGA, 0x0007);
    pci_device& other_display = add(1, OTHER_DISPLAY, 0x0007);
    pci_device& network = add(2, NETWORK, 0x0006);
    pci_device& root_bridge = add(0, BRIDGE, 0x0507);
    pci_device& inner_bridge = add(1, BRIDGE, 0xFFFF);
    pci_device& idle_bridge = add(0, BRIDGE, 0x0003);
    run();

    EXPECT_EQ(fw.output_utf8(), "");
    EXPECT_EQ(disconnected(), (std::vector<EFI_HANDLE>{other_display.handle(), network.handle(),
                                                       inner_bridge.handle()}));
    // Only bridges with Bus Master Enable set are written, every other bit as it was, and only
    // after the last disconnection.
    for (pci_device* d : {&on_bus_0, &vga, &other_display, &network, &idle_bridge})
        EXPECT_TRUE(writes(*d).empty());
    // 0x0507 without 0x0004 is 0x0503, and 0xFFFF becomes 0xFFFB. The idle bridge's 0x0003 already
    // has the bit clear, so it gets no write at all.
    EXPECT_EQ(root_bridge.config16(0x04), 0x0503);
    EXPECT_EQ(inner_bridge.config16(0x04), 0xFFFB);
    EXPECT_EQ(idle_bridge.config16(0x04), 0x0003);
    EXPECT_EQ(on_bus_0.config16(0x04), 0x0007);
    for (pci_device* d : {&root_bridge, &inner_bridge}) {
        // Fatal on a mismatch, since the next lines index the first write. Three disconnections
        // before it means that even the first bridge waits for the whole first pass.
        ASSERT_EQ(writes(*d).size(), 1u);
        EXPECT_EQ(writes(*d)[0].offset, 0x04u);
        EXPECT_EQ(writes(*d)[0].disconnects_before, 3u);
    }
}

TEST_F(pci_dma_test, a_device_that_cannot_be_read_is_passed_over) {
    // Each device fails at another step. Without a location the first pass skips it, yet its bit
    // is still cleared; without a class code neither pass touches it; without a readable command
    // it is disconnected but not written. The last bridge shows that the loops carry on.
    pci_device& no_location = add(1, BRIDGE, 0x0004);
    no_location.fail_location = true;
    pci_device& no_class = add(1, BRIDGE, 0x0004);
    no_class.failing_read_offset = 0x0A;
    pci_device& no_command = add(2, BRIDGE, 0x0004);
    no_command.failing_read_offset = 0x04;
    EFI_HANDLE without_interface = fw.add_handle();
    fw.install_protocol(without_interface, EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    pci_device& last = add(3, BRIDGE, 0x0004);
    run();

    EXPECT_EQ(fw.output_utf8(), "");
    // The bridge pass does not look at the location.
    EXPECT_EQ(disconnected(), (std::vector<EFI_HANDLE>{no_command.handle(), last.handle()}));
    EXPECT_EQ(no_location.config16(0x04), 0x0000);
    EXPECT_EQ(no_class.config16(0x04), 0x0004);
    EXPECT_EQ(no_command.config16(0x04), 0x0004);
    EXPECT_EQ(last.config16(0x04), 0x0000);
}

TEST_F(pci_dma_test, a_failing_write_is_reported_once_for_its_bridge) {
    pci_device& first = add(0, BRIDGE, 0x0006);
    first.fail_writes = true;
    pci_device& second = add(0, BRIDGE, 0x0006);
    run();
    EXPECT_EQ(fw.output_utf8(), "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
    // One recorded write means that the failed one is not tried again, and the second bridge still
    // goes from 0x0006 to 0x0002.
    EXPECT_EQ(writes(first).size(), 1u);
    EXPECT_EQ(second.config16(0x04), 0x0002);
}

TEST_F(pci_dma_test, failures_of_the_handle_list_end_the_shutdown) {
    struct row {
        service s;
        uint32_t nth;
        EFI_STATUS status;
        const char* output;
    } rows[] = {
        {service::LocateHandle, 1, EFI_SUCCESS, ""},
        {service::LocateHandle, 1, EFI_NOT_FOUND, ""},
        {service::LocateHandle, 1, EFI_INVALID_PARAMETER,
         "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
        {service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
         "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n"},
        {service::LocateHandle, 2, EFI_INVALID_PARAMETER,
         "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n"},
    };
    pci_device& bridge = add(1, BRIDGE, 0x0004);
    for (const row& r : rows) {
        SCOPED_TRACE(r.output);
        fw.clear_faults();
        fw.clear_output();
        // Fault numbers count from the firmware's first call, and the rows share one firmware, so
        // nth is added to the calls already made: after four, nth 2 means the sixth.
        fw.fail_call(r.s, fw.calls(r.s) + r.nth, r.status);
        run();
        EXPECT_EQ(fw.output_utf8(), r.output);
        EXPECT_TRUE(fw.disconnects().empty());
        // The access list is not cleared between rows, so an access made in one row would fail the
        // later ones too.
        EXPECT_TRUE(bridge.accesses().empty());
    }
}

} // namespace
