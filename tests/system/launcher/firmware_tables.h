// Configuration tables that other firmware or an earlier boot stage offers and
// EDK2 does not: the properties tables that decide how the runtime services
// are mapped, and an earlier random seed.
#pragma once

#include "efi/uefi_types.h"

namespace launcher {

EFI_STATUS install_properties_table(EFI_SYSTEM_TABLE* st, uint64_t memory_protection);
EFI_STATUS install_rt_properties_table(EFI_SYSTEM_TABLE* st, uint32_t services_supported);
// A seed table holding these bytes, as a boot loader before the image would leave it.
EFI_STATUS install_seed_table(EFI_SYSTEM_TABLE* st, const uint8_t* seed, uint32_t size);

} // namespace launcher
