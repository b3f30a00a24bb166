// Stand-ins for the code of a finished image, for the inspector's tests: the
// two entry points, halt_with_message and subsystem 1's variables, with one
// reference through the global offset table to each of the ten symbols that
// the table holds, in the order of its slots. Linked with the real headers and
// linker script, it gives an image with a .data section, a global offset table
// and a .bss before the real decompressor is linked.
    .section .text.road.00_boot_entry, "ax"
    .arm
    .global boot_entry
boot_entry:
    b boot_entry

    .section .text.stand_ins, "ax"
    .global uefi_entry, halt_with_message
uefi_entry:
    mov r0, #0
    bx lr
halt_with_message:
    b halt_with_message
    .word payload_input_end(GOT_PREL)
    .word alloc_next(GOT_PREL)
    .word payload_stream(GOT_PREL)
    .word alloc_count(GOT_PREL)
    .word crc32_lookup(GOT_PREL)
    .word alloc_end(GOT_PREL)
    .word halt_with_message(GOT_PREL)
    .word output_start(GOT_PREL)
    .word arch_number(GOT_PREL)
    .word alloc_start(GOT_PREL)

    .macro variable name, size
    .section .bss.\name, "aw", %nobits
    .p2align 2
    .global \name
\name:
    .space \size
    .endm
    variable alloc_end, 4
    variable alloc_start, 4
    variable output_start, 4
    variable arch_number, 4
    variable crc32_lookup, 1024
    variable alloc_count, 4
    variable alloc_next, 4
