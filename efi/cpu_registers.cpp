/*
 * Reads the processor's mode and control registers, CPSR with an mrs instruction and the others
 * through cp15_read.
 */
#include "efi/cpu_registers.h"

#include "boot/cp15.h"

uint32_t read_cpsr() {
    uint32_t value;
    asm volatile("mrs %0, cpsr" : "=r"(value));
    return value;
}

uint32_t read_sctlr() {
    return cp15_read(CP15_SCTLR);
}

uint32_t read_hsctlr() {
    return cp15_read(CP15_HSCTLR);
}

uint32_t read_id_mmfr0() {
    return cp15_read(CP15_ID_MMFR0);
}
