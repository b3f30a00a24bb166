// Runs the image's CP15 code in a Linux user-mode test program: every MRC and
// MCR of coprocessor 15 that the processor refuses in user mode raises
// SIGILL, and the handler carries it out on a register file of its own,
// records it and steps over it. (The CP15 barriers are allowed in user mode,
// so they run natively and are not seen here.) Run the tests with
// QEMU_CPU=cortex-a15, on which the identification registers trap too.
//
// The few instructions of the privileged modes that the entry road uses
// around HYP mode are carried out the same way: MRS of the SPSR reads the
// register `spsr`; HVC saves its return address and the flags and continues
// at HVBAR + 0x14, the vector of an HVC taken from a lower mode; ERET returns
// there with those flags. Both are recorded, as `hvc` (with r0) and `eret`
// (with the address it returns to).
#pragma once

#include "boot/cp15.h"

#include <cstdint>
#include <map>
#include <vector>

namespace cp15_emulator {

// One register or operation: (opc1, CRn, CRm, opc2) packed.
constexpr uint32_t key(uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2) {
    return opc1 << 12 | crn << 8 | crm << 4 | opc2;
}
#define CP15_KEY(reg) cp15_emulator::key(reg)

// Registers and operations outside CP15, with keys of their own.
constexpr uint32_t spsr = 0x10000;     // the current mode's SPSR, as MRS reads it
constexpr uint32_t elr_hyp = 0x10001;  // the return address of the last HVC
constexpr uint32_t spsr_hyp = 0x10002; // the CPSR at the last HVC
constexpr uint32_t hvc = 0x10003;      // recorded only
constexpr uint32_t eret = 0x10004;     // recorded only

struct access {
    bool write;
    uint32_t reg;   // key()
    uint32_t value; // written, or returned by a read
    uint32_t pc;    // address of the instruction
    uint32_t lr = 0;
    bool operator==(const access&) const = default;
};

// Installs the SIGILL handler (once) and empties the log and the register
// file: every register reads 0 until set() or a write.
void reset();
void set(uint32_t reg, uint32_t value);
uint32_t get(uint32_t reg);
const std::vector<access>& log();

// The writes of the log, in order, to the registers and operations given.
std::vector<access> writes_to(std::initializer_list<uint32_t> regs);

} // namespace cp15_emulator
