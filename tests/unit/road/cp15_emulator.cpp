/*
 * The SIGILL handler decodes the refused instruction from the saved user context, does its work on
 * a shared register map, appends it to a shared log and sets the pc from which the program
 * resumes. The other functions let a test preset, read and filter those two. A test calls reset()
 * before the first trap, since that installs the handler.
 */
#include "tests/unit/road/cp15_emulator.h"

#include <csignal>
#include <cstdlib>
#include <ucontext.h>

namespace cp15_emulator {
namespace {

std::map<uint32_t, uint32_t> registers;
std::vector<access> accesses;

constexpr uint32_t cp15_transfer_mask = 0x0F000F10; // bits 27:24, coprocessor, bit 4
constexpr uint32_t cp15_transfer = 0x0E000F10;
// The masks leave out the condition field, and this one also Rd, so MRS into any register matches.
constexpr uint32_t mrs_spsr_mask = 0x0FFF0FFF, mrs_spsr = 0x014F0000;
constexpr uint32_t hvc_mask = 0x0FF000F0, hvc_insn = 0x01400070;
constexpr uint32_t eret_mask = 0x0FFFFFFF, eret_insn = 0x0160006E;
constexpr uint32_t psr_flags = 0xF8000000; // N, Z, C, V, Q: what user mode may restore
constexpr uint32_t hyp_trap_vector = 0x14;

unsigned long& gpr(mcontext_t& m, unsigned n) {
    // arm_r0 to arm_r10, arm_fp, arm_ip, arm_sp, arm_lr, arm_pc follow each other.
    return (&m.arm_r0)[n];
}

// SIGILL comes from the instruction the test just ran, so the handler may use
// the containers; the test reserved their room beforehand.
void on_illegal(int, siginfo_t*, void* context) {
    mcontext_t& m = static_cast<ucontext_t*>(context)->uc_mcontext;
    uint32_t insn = *reinterpret_cast<const uint32_t*>(m.arm_pc);
    uint32_t pc = uint32_t(m.arm_pc), lr = uint32_t(m.arm_lr);
    if ((insn & mrs_spsr_mask) == mrs_spsr) {
        gpr(m, insn >> 12 & 15) = registers[spsr];
        accesses.push_back({false, spsr, registers[spsr], pc, lr});
        m.arm_pc += 4;
        return;
    }
    if ((insn & hvc_mask) == hvc_insn) {
        registers[elr_hyp] = pc + 4;
        registers[spsr_hyp] = uint32_t(m.arm_cpsr);
        accesses.push_back({true, hvc, uint32_t(m.arm_r0), pc, lr});
        // With HVBAR at 0x40001020 execution goes on at 0x40001034.
        m.arm_pc = registers[CP15_KEY(CP15_HVBAR)] + hyp_trap_vector;
        return;
    }
    if ((insn & eret_mask) == eret_insn) {
        accesses.push_back({true, eret, registers[elr_hyp], pc, lr});
        // Only the flag bits come from the saved word; the mode bits stay those of user mode.
        m.arm_cpsr = (m.arm_cpsr & ~psr_flags) | (registers[spsr_hyp] & psr_flags);
        m.arm_pc = registers[elr_hyp];
        return;
    }
    if ((insn & cp15_transfer_mask) != cp15_transfer) std::abort(); // not ours to emulate
    bool read = insn & (1u << 20);
    // For example, 0xEE110F10 has bit 20 set, CRn 1 and the other fields 0: a read of key 0x100
    // into r0.
    uint32_t reg = key(insn >> 21 & 7, insn >> 16 & 15, insn & 15, insn >> 5 & 7);
    unsigned rt = insn >> 12 & 15;
    if (read) {
        uint32_t value = registers[reg];
        if (rt == 15) // into the condition flags
            m.arm_cpsr = (m.arm_cpsr & 0x0FFFFFFF) | (value & 0xF0000000);
        else
            gpr(m, rt) = value;
        accesses.push_back({false, reg, value, pc, lr});
    } else {
        uint32_t value = gpr(m, rt);
        // The value is kept whole, with no read-only bits or side effects.
        registers[reg] = value;
        accesses.push_back({true, reg, value, pc, lr});
    }
    // Without this step the same instruction would trap again without end.
    m.arm_pc += 4;
}

} // namespace

void reset() {
    static bool installed = [] {
        struct sigaction action = {};
        action.sa_sigaction = on_illegal;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGILL, &action, nullptr);
        return true;
    }();
    (void)installed;
    registers.clear();
    accesses.clear();
    accesses.reserve(4096);
}

void set(uint32_t reg, uint32_t value) {
    registers[reg] = value;
}

uint32_t get(uint32_t reg) {
    // A key not seen before is inserted with 0; nothing is logged.
    return registers[reg];
}

const std::vector<access>& log() {
    return accesses;
}

// HVC and ERET are logged as writes, so their keys work here too. A key given twice yields its
// accesses twice.
std::vector<access> writes_to(std::initializer_list<uint32_t> regs) {
    std::vector<access> out;
    for (const access& a : accesses)
        for (uint32_t r : regs)
            if (a.write && a.reg == r) out.push_back(a);
    return out;
}

} // namespace cp15_emulator
