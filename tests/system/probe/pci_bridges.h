// The PCI-to-PCI bridges on bus 0, read through the configuration space
// window (ECAM) that the tree's PCIe host bridge names: whether each still
// forwards its devices' bus-master requests when the kernel starts.
#pragma once

#include <stdint.h>

#include "tests/system/probe/report.h"

namespace probe {

// One line "pci_bridge=00:DD.F bus_master=on|off" per bridge.
void report_pci_bridges(uint64_t ecam_base, uint64_t ecam_size, report& out);

} // namespace probe
