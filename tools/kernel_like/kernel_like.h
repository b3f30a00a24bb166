// Deterministic data that looks like a 32-bit ARM kernel image to a
// compressor: runs of A32 code whose BL instructions call a set of function
// starts (so the ARM branch converter has work), string tables, tables of
// addresses and runs of zeros. The same size and seed always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> kernel_like_data(size_t size, uint32_t seed = 1);
