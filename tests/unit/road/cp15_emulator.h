// Runs the image's CP15 code in a Linux user-mode test program: every MRC and
// MCR of coprocessor 15 that the processor refuses in user mode raises
// SIGILL, and the handler carries it out on a register file of its own,
// records it and steps over it. (The CP15 barriers are allowed in user mode,
// so they run natively and are not seen here.) Run the tests with
// QEMU_CPU=cortex-a15, on which the identification registers trap too.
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

struct access {
    bool write;
    uint32_t reg;   // key()
    uint32_t value; // written, or returned by a read
    uint32_t pc;    // address of the instruction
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
