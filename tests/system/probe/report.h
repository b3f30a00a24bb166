// The probe's report: lines of text written through semihosting. A line is
// collected in a buffer on the stack (the probe has no variables) and written
// when it ends, or earlier in pieces when it outgrows the buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace probe {

class report {
  public:
    void text(const char* s);
    void hex32(uint32_t value);
    // Eight hex digits, or sixteen when the high half is not zero.
    void hex(uint64_t value);
    // Printable ASCII as it is; a backslash as \\ and every other byte as \xNN,
    // so that a value always stays on its line.
    void escaped(const char* s, size_t length);
    void end_line();

    // Whole lines of the form key=value.
    void field(const char* key, uint64_t value);
    void field(const char* key, const char* value);

  private:
    void put(char c);
    void digits(uint32_t value);
    void flush();

    char buffer_[120];
    size_t used_ = 0;
};

// Ends the QEMU run through semihosting: exit status 0 only on success.
[[noreturn]] void exit_qemu(bool success);

} // namespace probe
