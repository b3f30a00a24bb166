// Console output through the firmware's ConOut, and the stub's levelled messages.
#pragma once

#include "efi/uefi_types.h"

// A message: UTF-8 text and a format of stub_vsnprintf, whose first two bytes may be a level
// marker, 0x01 and a digit '0' to '7', or 0x01 and 'c' for a message without the prefix.
using console_message = const char*;

// The markers, 0x01 and the level character; an octal escape ends after three digits.
#define STUB_ERROR "\0013"
#define STUB_WARNING "\0014"
#define STUB_INFO "\0016"
#define STUB_DEBUG "\0017"
#define STUB_PLAIN "\001c"

EFI_STATUS console_write_utf16(const CHAR16* text);

// Writes UTF-8 text as UTF-16, a carriage return before every line feed, in chunks of at most
// 127 units. Malformed sequences are written byte by byte as Latin-1.
void console_write_utf8(const char* text);

// Prints the message when its level is below log_level, after "EFI stub: " for a levelled one.
// Returns the formatted length, 0 when filtered, or -1 when the text needed 256 bytes or more
// (it is then printed cut to 255 bytes and followed by "[Message truncated]\n").
int stub_log(console_message format, ...);
