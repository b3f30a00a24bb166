/*
 * Reads each key file into pool memory and hands its bytes unchanged to SetVariable. The writes
 * stop at the first failure, which leaves the variables written before it in place.
 */
#include "tests/system/launcher/key_enrollment.h"

#include "efi/secure_boot.h"
#include "lib/string.h"
#include "tests/system/launcher/launcher_firmware.h"
#include "tests/system/launcher/output.h"

namespace launcher {
namespace {

EFI_STATUS enroll(const volume& v, const char* dir, const char* file, const CHAR16* name,
                  const EFI_GUID& vendor) {
    char path[128];
    size_t n = strlen(dir);
    // The two extra bytes are the backslash and the terminator: "keys" and "KEK.auth" need 4 + 8 +
    // 2 = 14.
    if (n + strlen(file) + 2 > sizeof path) return EFI_INVALID_PARAMETER;
    memcpy(path, dir, n);
    path[n] = '\\';
    memcpy(path + n + 1, file, strlen(file) + 1);

    uint8_t* data;
    uint32_t size;
    EFI_STATUS status = read_file(v, path, EfiLoaderData, &data, &size);
    if (status) {
        print_status(v.st, "cannot read a key file:", status);
        return status;
    }
    // The last attribute makes the firmware expect an authentication header at the start of the
    // data.
    constexpr uint32_t attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
    auto set_variable = reinterpret_cast<set_variable_fn>(v.st->RuntimeServices->SetVariable);
    status = set_variable(name, &vendor, attributes, size, data);
    v.st->BootServices->FreePool(data);
    if (status) print_status(v.st, "SetVariable refused a key:", status);
    return status;
}

} // namespace

EFI_STATUS enroll_keys(const volume& v, const char* dir) {
    // The platform key goes last because writing it ends setup mode, after which the firmware
    // checks the other writes against enrolled keys.
    EFI_STATUS status = enroll(v, dir, "db.auth", u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
    if (!status) status = enroll(v, dir, "KEK.auth", u"KEK", EFI_GLOBAL_VARIABLE);
    if (!status) status = enroll(v, dir, "PK.auth", u"PK", EFI_GLOBAL_VARIABLE);
    return status;
}

} // namespace launcher
