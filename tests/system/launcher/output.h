// The launcher's report on the firmware's console, and its end of the QEMU run.
#pragma once

#include "efi/uefi_types.h"

namespace launcher {

// ASCII text on ConOut, a carriage return before every line feed.
void print(EFI_SYSTEM_TABLE* st, const char* text);
// "0x" and eight hex digits.
void print_hex(EFI_SYSTEM_TABLE* st, uint32_t value);
// "launcher: ", the text, " 0x........" with the status and a line feed.
void print_status(EFI_SYSTEM_TABLE* st, const char* text, EFI_STATUS status);

// Ends QEMU through semihosting with this exit status: the firmware has
// nothing to return to that a test could observe.
[[noreturn]] void exit_qemu(uint32_t status);

} // namespace launcher
