/*
 * Collects the report's characters in a fixed buffer and hands them to semihosting as
 * zero-terminated strings. All output passes through put, which flushes a full buffer, and
 * end_line flushes the rest; exit_qemu writes no pending text, so a line must be ended before it.
 */
#include "tests/system/probe/report.h"

#include "tests/system/probe/semihosting.h"

namespace probe {

void report::put(char c) {
    // The last byte stays free for the zero that flush appends, so a piece holds at most 119
    // characters.
    if (used_ == sizeof buffer_ - 1) flush();
    buffer_[used_++] = c;
}

void report::flush() {
    buffer_[used_] = 0;
    semihosting_call(SYS_WRITE0, buffer_);
    used_ = 0;
}

void report::text(const char* s) {
    while (*s)
        put(*s++);
}

void report::digits(uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4)
        put("0123456789abcdef"[(value >> shift) & 0xF]);
}

void report::hex32(uint32_t value) {
    text("0x");
    digits(value);
}

void report::hex(uint64_t value) {
    uint32_t high = uint32_t(value >> 32);
    text("0x");
    // 0x100000000 prints as 0x0000000100000000, since digits pads each half to eight places.
    if (high != 0) digits(high);
    digits(uint32_t(value));
}

void report::escaped(const char* s, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = uint8_t(s[i]);
        if (c == '\\') {
            text("\\\\");
        } else if (c >= 0x20 && c < 0x7F) {
            put(char(c));
        } else {
            // A line feed comes out as \x0a.
            text("\\x");
            put("0123456789abcdef"[c >> 4]);
            put("0123456789abcdef"[c & 0xF]);
        }
    }
}

void report::end_line() {
    put('\n');
    flush();
}

void report::field(const char* key, uint64_t value) {
    text(key);
    put('=');
    hex(value);
    end_line();
}

void report::field(const char* key, const char* value) {
    text(key);
    put('=');
    text(value);
    end_line();
}

void exit_qemu(bool success) {
    // In AArch32 the reason itself is the argument of SYS_EXIT.
    uint32_t reason = success ? ADP_Stopped_ApplicationExit : ADP_Stopped_RunTimeErrorUnknown;
    semihosting_call(SYS_EXIT, reinterpret_cast<const void*>(uintptr_t(reason)));
    for (;;) {
    }
}

} // namespace probe
