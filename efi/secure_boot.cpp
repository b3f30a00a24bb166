#include "efi/secure_boot.h"

#include "efi/console.h"
#include "efi/shared_state.h"

namespace {

// Each variable is read as exactly one byte.
EFI_STATUS read_byte(const CHAR16* name, const EFI_GUID& vendor, uint32_t* attributes,
                     uint8_t* value) {
    UINTN size = 1;
    return runtime_services()->GetVariable(name, &vendor, attributes, &size, value);
}

} // namespace

secure_boot_state query_secure_boot_state() {
    uint8_t secure_boot = 1; // a successful read writes it
    EFI_STATUS status = read_byte(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND) return secure_boot_state::disabled;
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot_state::unknown;
    }

    uint8_t setup_mode = 0; // stays 0 when the read fails
    read_byte(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1) return secure_boot_state::disabled;

    // A shim may turn validation off for this boot only, through a volatile variable.
    uint32_t attributes = 0;
    uint8_t mok_state = 0;
    status = read_byte(u"MokSBStateRT", MOK_VARIABLE_VENDOR_GUID, &attributes, &mok_state);
    if (status == EFI_SUCCESS && !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
        return secure_boot_state::disabled;

    stub_log(STUB_INFO "UEFI Secure Boot is enabled.\n");
    return secure_boot_state::enabled;
}
