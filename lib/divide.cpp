// Unsigned 32-bit division of the ARM run-time ABI (ARMv5TE has no divide
// instruction). A zero divisor ends in the boot halt, wherever it happens.
#include "boot/halt.h"

#include <stdint.h>

namespace {

uint32_t divide(uint32_t n, uint32_t d, uint32_t& remainder) {
    if (d == 0) division_by_zero_trap();
    uint32_t q = 0;
    if (n >= d) {
        int shift = __builtin_clz(d) - __builtin_clz(n);
        d <<= shift;
        for (int i = shift; i >= 0; --i, d >>= 1) {
            q <<= 1;
            if (n >= d) n -= d, q |= 1;
        }
    }
    remainder = n;
    return q;
}

} // namespace

extern "C" {

uint32_t __aeabi_uidiv(uint32_t n, uint32_t d) {
    uint32_t r;
    return divide(n, d, r);
}

// Quotient in r0, remainder in r1: the low and high halves of a 64-bit result.
uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d) {
    uint32_t r;
    uint32_t q = divide(n, d, r);
    return uint64_t(r) << 32 | q;
}

} // extern "C"
