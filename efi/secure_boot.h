// Whether UEFI Secure Boot is in force, from the firmware's variables.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID MOK_VARIABLE_VENDOR_GUID = {
    0x605DAB50, 0xE046, 0x4300, {0xAB, 0xB6, 0x3D, 0xD8, 0x10, 0xDD, 0x8B, 0x23}};

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;

enum class secure_boot_state : uint32_t { unknown = 1, disabled = 2, enabled = 3 };

// Unknown when "SecureBoot" cannot be read (other than by its absence); disabled when it is
// absent or 0, in setup mode, or when a volatile "MokSBStateRT" of 1 says so; else enabled.
secure_boot_state query_secure_boot_state();
