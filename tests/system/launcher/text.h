// Text conversions of the launcher: the config file is UTF-8, the firmware
// speaks UTF-16.
#pragma once

#include "efi/uefi_types.h"

namespace launcher {

// ASCII into at most capacity units, terminator included; false when it does
// not fit or holds a byte above 0x7F.
bool ascii_to_utf16(const char* text, CHAR16* out, uint32_t capacity);

// Units that utf8_to_utf16 writes for text, its terminator included.
uint32_t utf16_units(const char* text);

// UTF-8 text as UTF-16, with surrogate pairs above U+FFFF and a terminating
// zero unit; out holds utf16_units(text) units. A malformed byte stands for
// itself as a Latin-1 character.
void utf8_to_utf16(const char* text, CHAR16* out);

} // namespace launcher
