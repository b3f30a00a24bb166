// Stopping PCI bus-master traffic before boot services end.
#pragma once

#include "efi/uefi_types.h"

// Disconnects the drivers of every PCI device behind a bridge (VGA displays excepted), then
// clears Bus Master Enable on every PCI-to-PCI bridge. Reports its own failures.
void stop_pci_bridge_dma();
