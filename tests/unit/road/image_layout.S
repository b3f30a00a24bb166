// The symbols that the image's link gives the entry road (boot/image.ld.S),
// for the road's code linked into a test program: an empty global offset
// table, a .bss whose length is no multiple of 16 and a stack after it (larger
// than the image's, for the test's doubles and the emulator's signal frames),
// and the payload's size word, which the tests set.
    .syntax unified

    .data
    .p2align 4
    .global global_offset_table, global_offset_table_end, image_end, payload_size
global_offset_table:
global_offset_table_end:
payload_size:
    .word 0
    .p2align 4
image_end:

    .bss
    .p2align 4
    .global bss_start, bss_end, stack_top
bss_start:
    .space 40
bss_end:
    .space 0x10000
stack_top:

// The code's end, which only a move reads, and the move's distance (the
// link computes it from the road's layout).
    .global code_end, relocate_margin
    .set code_end, image_end
    .set relocate_margin, 0x900

    .section .note.GNU-stack, "", %progbits
