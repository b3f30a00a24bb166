#include "boot/area_alloc.h"
#include "boot/decompress.h"
#include "boot/halt.h"

extern "C" {

// The payload's input span, from the link: the XZ stream and, just past its
// end, the size word that the decoder never reads.
extern const uint8_t payload_stream[];
extern const uint8_t payload_input_end[];

uint32_t output_start;
uint32_t arch_number;

void decompress_payload(uint32_t output, uint32_t area_start, uint32_t area_end,
                        uint32_t architecture) {
    output_start = output;
    alloc_start = area_start;
    alloc_end = area_end;
    arch_number = architecture;
    put_text("Uncompressing Quarn...");
    uint32_t length = uint32_t(uintptr_t(payload_input_end) - uintptr_t(payload_stream));
    if (xz_decode_payload(payload_stream, length, reinterpret_cast<uint8_t*>(output),
                          halt_with_message) != 0)
        halt_with_message("decompressor returned an error");
    put_text(" done, booting the kernel.\n");
}

} // extern "C"
