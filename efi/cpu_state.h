// The processor state record: the mode and control register in which the firmware ran the stub,
// at entry and after boot services, published as a configuration table for the kernel. The
// entry check also refuses processors without the large physical address extension.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID QUARN_CPU_STATE_TABLE_GUID = {
    0xEF79E4AA, 0x3C3D, 0x4989, {0xB9, 0x02, 0x07, 0xA9, 0x43, 0xE5, 0x50, 0xD2}};

// The control register is HSCTLR when the CPSR beside it shows HYP mode, else SCTLR.
struct cpu_state_record {
    uint32_t entry_cpsr;
    uint32_t entry_control;
    uint32_t exit_cpsr; // left as the pool gave it until the exit is recorded
    uint32_t exit_control;
};
static_assert(offsetof(cpu_state_record, entry_cpsr) == 0);
static_assert(offsetof(cpu_state_record, entry_control) == 4);
static_assert(offsetof(cpu_state_record, exit_cpsr) == 8);
static_assert(offsetof(cpu_state_record, exit_control) == 12);
static_assert(sizeof(cpu_state_record) == 16);

// Hidden, so that code reaches it relative to the PC, not through the global offset table.
#pragma GCC visibility push(hidden)
extern cpu_state_record* cpu_state_table;
#pragma GCC visibility pop

// Records the entry state in a new, installed record and checks the processor: 0, or the
// failing service's status or EFI_UNSUPPORTED with no table left installed.
EFI_STATUS check_entry_cpu_state();

// Completes the record after ExitBootServices; calls no service.
void record_exit_cpu_state();
