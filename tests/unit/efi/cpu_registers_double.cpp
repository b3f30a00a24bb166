/*
 * Stands in for the processor's register reads: a read logs the register's name in reads, then
 * returns what the running test put into the matching field of values.
 */
#include "tests/unit/efi/cpu_registers_double.h"

#include "efi/cpu_registers.h"

namespace cpu_registers_double {

registers values = {};
std::vector<std::string> reads;

} // namespace cpu_registers_double

using namespace cpu_registers_double;

uint32_t read_cpsr() {
    reads.push_back("CPSR");
    return values.cpsr;
}

uint32_t read_sctlr() {
    reads.push_back("SCTLR");
    return values.sctlr;
}

uint32_t read_hsctlr() {
    reads.push_back("HSCTLR");
    return values.hsctlr;
}

uint32_t read_id_mmfr0() {
    reads.push_back("ID_MMFR0");
    return values.id_mmfr0;
}
