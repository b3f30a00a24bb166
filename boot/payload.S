// The parts of the image that depend on the kernel it carries: the extension
// table for boot loaders, the stack guard word, and the payload (one XZ
// stream and its little-endian decompressed size, at whatever alignment the
// read-only data leaves). Assembled once per image by tools/build-image with
// PAYLOAD_FILE, PAYLOAD_SIZE and KERNEL_ZERO_SIZE defined.
#include "boot/layout.h"

    .section .ext_table, "a"
    .p2align 2
    .global ext_table
ext_table:
    .word 6                     // words in this entry, count and tag included
    .ascii "QXTB"
    .word payload_size          // size_word_offset (linked at 0: address = offset)
    .word KERNEL_ZERO_SIZE      // kernel_zero_size
    .word KERNEL_RUN_OFFSET     // run_offset
    .word ALLOC_AREA_SIZE       // alloc_area_size
    .word 0                     // end of the list

    .section .stack_guard_word, "a"
    .global stack_guard_word
stack_guard_word:
    .word STACK_GUARD_VALUE

    .section .payload, "a"
    .p2align 0
    .global payload_stream, payload_size, payload_input_end
payload_stream:
    .incbin PAYLOAD_FILE
payload_size:
    .byte (PAYLOAD_SIZE) & 0xFF, ((PAYLOAD_SIZE) >> 8) & 0xFF
    .byte ((PAYLOAD_SIZE) >> 16) & 0xFF, ((PAYLOAD_SIZE) >> 24) & 0xFF
payload_input_end:
