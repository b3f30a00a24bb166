// Reads of the processor registers that the probe reports. Each is a single
// instruction; the caller knows that the register exists in the current mode.
#pragma once

#include <stdint.h>

namespace probe {

enum : uint32_t {
    MODE_MASK = 0x1F,
    MODE_USR = 0x10,
    MODE_FIQ = 0x11,
    MODE_IRQ = 0x12,
    MODE_SVC = 0x13,
    MODE_MON = 0x16,
    MODE_ABT = 0x17,
    MODE_HYP = 0x1A,
    MODE_UND = 0x1B,
    MODE_SYS = 0x1F,
    CPSR_F = 1u << 6,
    CPSR_I = 1u << 7,
    CPSR_A = 1u << 8,
    CONTROL_M = 1u << 0, // MMU or protection unit enabled (SCTLR, HSCTLR)
    CONTROL_C = 1u << 2, // data cache enabled
};

inline uint32_t read_midr() {
    uint32_t v;
    asm volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(v));
    return v;
}

inline uint32_t read_sctlr() {
    uint32_t v;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
    return v;
}

// HYP mode only.
inline uint32_t read_hsctlr() {
    uint32_t v;
    asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(v));
    return v;
}

} // namespace probe
