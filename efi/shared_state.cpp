#include "efi/shared_state.h"

#include "lib/string.h"

// Initialised data, every value as it must be at load: the stub runs before anything could set it.
EFI_SYSTEM_TABLE* system_table = nullptr;
uint8_t flat_runtime_map = 0;
uint64_t runtime_virtual_base = 0x20000000;

int32_t log_level = 7;
uint8_t opt_nokaslr = 1;
uint8_t opt_efi_spare = 0;
uint8_t opt_noinitrd = 0;
uint8_t opt_nochunk = 0;
uint8_t opt_novamap = 0;
uint8_t opt_disable_pci_dma = 0;

void* find_configuration_table(EFI_GUID guid) {
    const EFI_SYSTEM_TABLE* st = system_table;
    for (int32_t i = 0; i < static_cast<int32_t>(st->NumberOfTableEntries); ++i) {
        const EFI_CONFIGURATION_TABLE& entry = st->ConfigurationTable[i];
        if (memcmp(&entry.VendorGuid, &guid, sizeof guid) == 0) return entry.VendorTable;
    }
    return nullptr;
}
