// The stub's shared state: the saved system table through which every UEFI service is reached,
// the runtime-map settings and the option globals.
#pragma once

#include "efi/uefi_types.h"

// Hidden, so that code reaches it relative to the PC, not through the global offset table.
#pragma GCC visibility push(hidden)
extern EFI_SYSTEM_TABLE* system_table;
extern uint8_t flat_runtime_map;
extern uint64_t runtime_virtual_base;

extern int32_t log_level;
extern uint8_t opt_nokaslr;
extern uint8_t opt_efi_spare;
extern uint8_t opt_noinitrd;
extern uint8_t opt_nochunk;
extern uint8_t opt_novamap;
extern uint8_t opt_disable_pci_dma;
#pragma GCC visibility pop

// Every call reads system_table and then the service table at the moment of the call; the stub
// keeps no copy of a service table or a service pointer.
inline EFI_BOOT_SERVICES* boot_services() {
    return system_table->BootServices;
}
inline EFI_RUNTIME_SERVICES* runtime_services() {
    return system_table->RuntimeServices;
}

// The VendorTable of the first configuration-table entry with this GUID, or null.
void* find_configuration_table(EFI_GUID guid);
