// The 64-byte boot header at offset 0. Its first bytes double as the MS-DOS
// header of the PE/COFF format: "MZ" at offset 0, the PE header's offset at
// 0x3C. A boot loader may jump to any of the first nine words.
#include "boot/layout.h"

    .section .head.image_header, "ax"
    .arm
    .global image_header
image_header:
    // "MZ" in the low half; as code, r5 ^= 0x4D000 twice: registers and flags unchanged.
    .word 0xE2255A4D
    .word 0xE2255A4D
    .rept 6
    .word 0xE1A00000            // mov r0, r0
    .endr
    b boot_entry
    .word 0x016F2818            // image_magic
    .word 0                     // image_start: position independent
    .word image_end             // end of the stored image = the file's length
    .word 0x04030201            // endian_mark: little endian
    .word 0x45454545            // table_magic: table_offset names an ext_table
    .word ext_table             // table_offset (linked at 0: address = offset)
    .word pe_signature - image_header   // pe_offset
