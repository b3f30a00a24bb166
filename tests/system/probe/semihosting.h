// The ARM semihosting calls of the probe: the A32 form, SVC 0x123456 with
// the operation in r0 and its argument in r1. QEMU answers them in every
// privileged mode on every machine.
#pragma once

#include <stdint.h>

namespace probe {

enum : uint32_t {
    SYS_WRITE0 = 0x04,
    SYS_EXIT = 0x18,
};

// Reasons of SYS_EXIT: QEMU exits with status 0 on the first, 1 otherwise.
enum : uint32_t {
    ADP_Stopped_ApplicationExit = 0x20026,
    ADP_Stopped_RunTimeErrorUnknown = 0x20023,
};

inline uint32_t semihosting_call(uint32_t operation, const void* argument) {
    register uint32_t r0 asm("r0") = operation;
    register const void* r1 asm("r1") = argument;
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

} // namespace probe
