// What this image records of the kernel it carries: the payload's size word (the bytes the
// kernel decompresses to) and the zero-initialised memory that the kernel needs past them (the
// extension table's kernel_zero_size). The image reads its own words; unit tests link a double
// that gives any sizes.
#pragma once

#include <stdint.h>

uint32_t recorded_payload_size();
uint32_t recorded_kernel_zero_size();
