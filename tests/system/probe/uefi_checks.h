// After a start through the UEFI stub (architecture number 0xFFFFFFFF and a
// tree whose "/chosen" names the system table): what the stub promises the
// kernel beyond a boot loader's hand-over. The kernel runs at its reservation
// (0x8000 above a 2 MiB boundary, with 32 MiB from 0x3000 above it claimed in
// the final memory map), the memory map is well formed with the runtime
// descriptors' virtual addresses as the stub packs them, the tree has no
// memory reservations, and the configuration tables hold what the stub
// published.
#pragma once

#include <stdint.h>

#include "tests/system/probe/failure_list.h"
#include "tests/system/probe/report.h"
#include "tests/system/probe/tree_walk.h"

namespace probe {

// entry: the probe's own address; probe_end: the end of its stack.
void check_uefi_start(const tree_facts& tree, uint32_t entry, uint32_t probe_end, uint32_t cpsr,
                      report& out, failure_list& failed);

} // namespace probe
