// The EFI system table that "/chosen" names and the configuration tables that
// the stub publishes for the kernel through it: processor state, memory
// reservations, random seed, TPM event log and framebuffer description.
#pragma once

#include <stdint.h>

#include "tests/system/probe/failure_list.h"
#include "tests/system/probe/report.h"
#include "tests/system/probe/uefi_memory_map.h"

namespace probe {

// kernel_cpsr is the CPSR at the probe's entry: the kernel runs in the mode
// in which the firmware called the stub.
void check_uefi_tables(uint64_t system_table, const memory_map& map, uint32_t kernel_cpsr,
                       report& out, failure_list& failed);

} // namespace probe
