// Switches Secure Boot on in a variable store that is in setup mode: the
// signature database, the key-exchange key and last the platform key, each
// written as an authenticated variable from a file made with
// sign-efi-sig-list. The firmware enforces the keys from its next start on.
#pragma once

#include "tests/system/launcher/volume.h"

namespace launcher {

// dir\db.auth, dir\KEK.auth and dir\PK.auth; the first failing step's status.
EFI_STATUS enroll_keys(const volume& v, const char* dir);

} // namespace launcher
