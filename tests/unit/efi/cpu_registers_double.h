// The unit tests' processor registers: the stub's register reads give these values and log
// which register they read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cpu_registers_double {

struct registers {
    uint32_t cpsr, sctlr, hsctlr, id_mmfr0;
};
extern registers values;
extern std::vector<std::string> reads; // "CPSR", "SCTLR", "HSCTLR", "ID_MMFR0", in order

} // namespace cpu_registers_double
