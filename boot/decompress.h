// The decompression driver: decodes the payload into the kernel run address.
#pragma once

#include <stdint.h>

extern "C" {
extern uint32_t output_start; // where the payload is decoded to
extern uint32_t arch_number;  // the architecture number handed to the kernel

// Called once per boot by the entry code; returns only on success.
void decompress_payload(uint32_t output, uint32_t area_start, uint32_t area_end,
                        uint32_t architecture);

// The error callback is expected not to return.
using xz_error_callback = void (*)(const char* text);

// The adapter over the XZ decoder in single-call mode: 0 on success, -1 after
// the callback returned from a failure.
int32_t xz_decode_payload(const uint8_t* input, uint32_t length, uint8_t* output,
                          xz_error_callback error);
}
