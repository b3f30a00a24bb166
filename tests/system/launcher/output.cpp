/*
 * Turns ASCII text into UTF-16 pieces for the firmware's console, with the hex and status printers
 * built on print, and stops the emulator through a semihosting call.
 */
#include "tests/system/launcher/output.h"

namespace launcher {

void print(EFI_SYSTEM_TABLE* st, const char* text) {
    CHAR16 chunk[64];
    size_t used = 0;
    for (;; ++text) {
        // The end of the text counts as a reason to write, so the last partial chunk goes out
        // before the return.
        bool end = *text == 0;
        // Room for a carriage return and a line feed, and the terminator.
        if (end || used + 3 > sizeof chunk / sizeof chunk[0]) {
            chunk[used] = 0;
            st->ConOut->OutputString(st->ConOut, chunk);
            used = 0;
        }
        if (end) return;
        if (*text == '\n') chunk[used++] = '\r';
        chunk[used++] = CHAR16(uint8_t(*text));
    }
}

void print_hex(EFI_SYSTEM_TABLE* st, uint32_t value) {
    char digits[11] = "0x";
    for (int i = 0; i < 8; ++i)
        digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
    digits[10] = 0;
    print(st, digits);
}

void print_status(EFI_SYSTEM_TABLE* st, const char* text, EFI_STATUS status) {
    print(st, "launcher: ");
    print(st, text);
    print(st, " ");
    print_hex(st, status);
    print(st, "\n");
}

void exit_qemu(uint32_t status) {
    // SYS_EXIT_EXTENDED: the reason "application exit" and the exit status.
    uint32_t block[2] = {0x20026, status};
    register uint32_t r0 asm("r0") = 0x20;
    register uint32_t* r1 asm("r1") = block;
    // The memory clobber makes the compiler store block before the call reads it through r1.
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    for (;;) {
    }
}

} // namespace launcher
