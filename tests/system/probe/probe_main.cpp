// The probe kernel: the witness of the system tests. It reports the state in
// which it was entered, one key=value line per fact, checks what the boot road
// promises a kernel, and ends its report with "probe: ok" or with
// "probe: failed: " and the checks that failed. QEMU exits with status 0 only
// on "probe: ok".
//
// The report, in its order (numbers as 0x and eight hex digits, sixteen for
// a 64-bit value above 4 GiB):
//   r0, r1, r2, cpsr, entry     registers at the entry, the entry address
//   counter                     the generic timer's count, where there is one
//   mode, irq, fiq              usr, svc, hyp, ...; masked or unmasked
//   midr, sctlr, mmu, dcache    (not in user mode, which cannot read them)
//   hsctlr, hyp_mmu, hyp_dcache (in HYP mode)
//   size, checksum              the probe's stored bytes and their checksum;
//                               checksum_expected when it differs
//   dtb                         r2, or none when it is 0; then dtb_size, one
//                               memory=BASE SIZE per range of the memory nodes,
//                               bootargs (backslash and unprintable bytes
//                               escaped), initrd=START END and initrd_checksum;
//                               dtb_error when r2 names no valid tree
//   start=uefi and what follows after a start through the UEFI stub
//                               (uefi_checks.h): the memory map, the kernel's
//                               placement, the configuration tables, the PCI
//                               bridges

#include "tests/system/probe/checksum.h"
#include "tests/system/probe/failure_list.h"
#include "tests/system/probe/processor.h"
#include "tests/system/probe/report.h"
#include "tests/system/probe/tree_walk.h"
#include "tests/system/probe/uefi_checks.h"

// The probe's first byte and its checksum word, the last of its stored bytes
// (probe.ld), reached relative to the PC like everything else in the probe.
extern "C" __attribute__((visibility("hidden"))) const uint8_t probe_start[];
extern "C" __attribute__((visibility("hidden"))) const uint8_t probe_checksum_word[];
// The end of the probe's stack, the last byte it uses (probe.ld).
extern "C" __attribute__((visibility("hidden"))) const uint8_t probe_stack_top[];

namespace probe {
namespace {

// Laid out by probe_entry (probe_head.S), lowest register first.
struct entry_state {
    uint32_t r0, r1, r2, cpsr;
    uint32_t entry;
    uint32_t has_counter;
    uint32_t counter_low, counter_high;
};

const char* mode_name(uint32_t mode) {
    switch (mode) {
    case MODE_USR:
        return "usr";
    case MODE_FIQ:
        return "fiq";
    case MODE_IRQ:
        return "irq";
    case MODE_SVC:
        return "svc";
    case MODE_MON:
        return "mon";
    case MODE_ABT:
        return "abt";
    case MODE_HYP:
        return "hyp";
    case MODE_UND:
        return "und";
    case MODE_SYS:
        return "sys";
    default:
        return "unknown";
    }
}

const char* on_off(bool on) {
    return on ? "on" : "off";
}

// A system control register (SCTLR, or HSCTLR of the HYP translation
// regime): MMU and data cache must be off.
void check_control_register(const char* name, uint32_t value, bool hyp, report& out,
                            failure_list& failed) {
    bool mmu = value & CONTROL_M, dcache = value & CONTROL_C;
    out.field(name, value);
    out.field(hyp ? "hyp_mmu" : "mmu", on_off(mmu));
    out.field(hyp ? "hyp_dcache" : "dcache", on_off(dcache));
    if (mmu) failed.add(hyp ? "hyp mmu" : "mmu");
    if (dcache) failed.add(hyp ? "hyp dcache" : "dcache");
}

// The road enters the kernel in supervisor mode with IRQ and FIQ masked, or
// in HYP mode (whose exception entry masks both as well); MMU and data cache
// off, in HYP mode the HYP translation regime's too.
void check_processor(const entry_state& e, report& out, failure_list& failed) {
    uint32_t mode = e.cpsr & MODE_MASK;
    out.field("mode", mode_name(mode));
    if (mode != MODE_SVC && mode != MODE_HYP) failed.add("mode");
    out.field("irq", (e.cpsr & CPSR_I) ? "masked" : "unmasked");
    out.field("fiq", (e.cpsr & CPSR_F) ? "masked" : "unmasked");
    if (!(e.cpsr & CPSR_I) || !(e.cpsr & CPSR_F)) failed.add("interrupt masks");
    if (mode == MODE_USR) return; // no system registers to read

    out.field("midr", read_midr());
    check_control_register("sctlr", read_sctlr(), false, out, failed);
    if (mode == MODE_HYP) check_control_register("hsctlr", read_hsctlr(), true, out, failed);
}

// The build seals the probe with the checksum of its stored bytes; a
// decoder or a move that changed one byte shows here.
void check_own_bytes(report& out, failure_list& failed) {
    const uint8_t* word = probe_checksum_word;
    size_t length = size_t(word - probe_start);
    uint32_t stored = word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24;
    uint32_t computed = checksum(probe_start, length);
    out.field("size", length + 4);
    out.field("checksum", computed);
    if (computed != stored) {
        out.field("checksum_expected", stored);
        failed.add("checksum");
    }
}

void report_tree(const tree_facts& t, report& out) {
    out.field("dtb_size", t.total_size);
    for (size_t i = 0; i < t.memory_count && i < max_memory_ranges; ++i) {
        out.text("memory=");
        out.hex(t.memory[i].base);
        out.text(" ");
        out.hex(t.memory[i].size);
        out.end_line();
    }
    if (t.memory_count > max_memory_ranges)
        out.field("memory_not_shown", t.memory_count - max_memory_ranges);
    if (t.bootargs) {
        out.text("bootargs=");
        out.escaped(t.bootargs, t.bootargs_length);
        out.end_line();
    }
    if (t.has_initrd) {
        out.text("initrd=");
        out.hex(t.initrd_start);
        out.text(" ");
        out.hex(t.initrd_end);
        out.end_line();
    }
}

// r2 = 0 hands over no tree. Any other r2 names the tree the kernel was
// handed, which must be valid: one that the road overwrote, or that never
// reached r2, is a failure, not the absence of a tree. True when facts
// describe a valid tree.
bool check_device_tree(uint32_t r2, tree_facts& facts, report& out, failure_list& failed) {
    if (r2 == 0) {
        out.field("dtb", "none");
        return false;
    }
    out.field("dtb", r2);
    const uint8_t* blob = reinterpret_cast<const uint8_t*>(uintptr_t(r2));
    const char* wrong = r2 % 8                         ? "not 8-byte aligned"
                        : read_be32(blob) != FDT_MAGIC ? "no device tree magic"
                                                       : read_device_tree(blob, facts);
    if (wrong) {
        out.field("dtb_error", wrong);
        failed.add("device tree");
        return false;
    }
    report_tree(facts, out);

    if (facts.has_initrd) {
        uint64_t size = facts.initrd_end - facts.initrd_start;
        if (facts.initrd_end >> 32) {
            out.field("initrd_error", "above 4 GiB");
            failed.add("initial RAM disk");
            return true;
        }
        const uint8_t* disk = reinterpret_cast<const uint8_t*>(uintptr_t(facts.initrd_start));
        out.field("initrd_checksum", checksum(disk, size_t(size)));
    }
    return true;
}

} // namespace
} // namespace probe

using namespace probe;

extern "C" [[noreturn]] void probe_main(const entry_state* entry) {
    const entry_state& e = *entry;
    report out;
    failure_list failed;

    out.field("r0", e.r0);
    out.field("r1", e.r1);
    out.field("r2", e.r2);
    out.field("cpsr", e.cpsr);
    out.field("entry", e.entry);
    if (e.has_counter) out.field("counter", uint64_t(e.counter_high) << 32 | e.counter_low);
    if (e.r0 != 0) failed.add("r0");

    check_processor(e, out, failed);
    check_own_bytes(out, failed);
    tree_facts facts;
    bool tree = check_device_tree(e.r2, facts, out, failed);
    // A start through the UEFI stub: the system table, its configuration
    // tables and the memory map that "/chosen" names.
    if (tree && e.r1 == 0xFFFFFFFF && facts.uefi_system_table.present)
        check_uefi_start(facts, e.entry, uint32_t(uintptr_t(probe_stack_top)), e.cpsr, out, failed);

    failed.report_result(out);
    exit_qemu(failed.empty());
}
