// The launcher's config file, \launcher.cfg on its volume: one setting a line,
// a keyword, one space and the value (the rest of the line). Unknown keywords
// are refused, so that a typing error in a test cannot pass unseen.
//
//   image PATH          the image to start (default \quarn.img)
//   options TEXT        its load options, UTF-8 (none: empty load options)
//   initrd PATH         a load-file-2 provider of this file on the initial RAM
//                       disk's vendor media path
//   initrd-fails PATH   the same, but the provider fails every load after
//                       answering the size probe
//   seed PATH           an earlier random seed table holding the file's bytes
//   properties N        EFI_PROPERTIES_TABLE with MemoryProtectionAttribute N
//   rt-properties N     EFI_RT_PROPERTIES_TABLE with RuntimeServicesSupported N
//   enroll DIR          write DIR\db.auth, DIR\KEK.auth and DIR\PK.auth into the
//                       Secure Boot variables and end the run instead of starting
#pragma once

#include <stdint.h>

namespace launcher {

struct launch_config {
    const char* image = "\\quarn.img";
    const char* options = nullptr;
    const char* initrd = nullptr;
    bool initrd_fails = false;
    const char* seed = nullptr;
    bool has_properties = false;
    uint64_t properties = 0;
    bool has_rt_properties = false;
    uint32_t rt_properties = 0;
    const char* enroll = nullptr;
};

// Parses the text in place (line ends become terminators). Returns null, or
// the line that could not be read.
const char* parse_config(char* text, launch_config& config);

} // namespace launcher
