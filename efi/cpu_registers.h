// The processor registers that the stub reads: the image reads the real ones, unit tests link a
// double that gives any mode, MMU state and memory-model feature.
#pragma once

#include <stdint.h>

uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr(); // only in HYP mode
uint32_t read_id_mmfr0();
