#include "tests/system/probe/uefi_checks.h"

#include "tests/system/probe/pci_bridges.h"
#include "tests/system/probe/uefi_memory_map.h"
#include "tests/system/probe/uefi_tables.h"

namespace probe {
namespace {

constexpr uint32_t run_offset = 0x8000;
constexpr uint32_t reservation_offset = 0x3000;
constexpr uint32_t reservation_size = 32u << 20;

bool all_present(const tree_facts& t) {
    return t.uefi_system_table.present && t.uefi_mmap_start.present && t.uefi_mmap_size.present &&
           t.uefi_mmap_desc_size.present && t.uefi_mmap_desc_ver.present;
}

// The kernel runs 0x8000 above a 2 MiB boundary, inside the 32 MiB that the
// stub claimed from 0x3000 above it; the initial RAM disk lies in memory the
// stub claimed too, below the run address rounded down to 4 MiB plus 512 MiB.
void check_placement(const tree_facts& t, const memory_map& map, uint32_t entry, uint32_t probe_end,
                     report& out, failure_list& failed) {
    uint32_t base = entry - run_offset;
    out.field("kernel_base", base);
    if (base % 0x200000) failed.add("run address");
    uint64_t reserve = uint64_t(base) + reservation_offset;
    bool claimed = map.covered(reserve, reserve + reservation_size, EFI_LOADER_DATA) &&
                   probe_end <= reserve + reservation_size;
    out.field("reservation", claimed ? "claimed" : "not claimed");
    if (!claimed) failed.add("reservation");

    if (!t.has_initrd || t.initrd_end == t.initrd_start) return;
    uint64_t limit = uint64_t(entry & ~0x3FFFFFu) + 0x20000000;
    out.field("initrd_limit", limit);
    if (t.initrd_end > limit) failed.add("initrd limit");
    if (!map.covered(t.initrd_start & ~0xFFFull, t.initrd_end, EFI_LOADER_DATA))
        failed.add("initrd memory");
}

} // namespace

void check_uefi_start(const tree_facts& t, uint32_t entry, uint32_t probe_end, uint32_t cpsr,
                      report& out, failure_list& failed) {
    out.field("start", "uefi");
    if (t.model) {
        out.text("model=");
        out.escaped(t.model, t.model_length);
        out.end_line();
    }
    // The stub hands over a tree without memory reservations.
    out.field("dtb_reservations", t.reservations);
    if (t.reservations) failed.add("memory reservations");
    if (!all_present(t)) {
        out.field("uefi_chosen", "incomplete");
        failed.add("UEFI properties");
        return;
    }
    memory_map map;
    if (!map.check(t.uefi_mmap_start.value, t.uefi_mmap_size.value, t.uefi_mmap_desc_size.value,
                   t.uefi_mmap_desc_ver.value, out, failed))
        return;
    check_placement(t, map, entry, probe_end, out, failed);
    check_uefi_tables(t.uefi_system_table.value, map, cpsr, out, failed);
    if (t.has_ecam) report_pci_bridges(t.ecam_base, t.ecam_size, out);
}

} // namespace probe
