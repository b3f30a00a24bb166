// The MS-DOS stub header of the launcher's PE/COFF file: "MZ" at offset 0 and
// the offset of the PE header (boot/pe_header.S, shared with the image) at
// 0x3C. The launcher is only ever started by the firmware, never jumped into.

    .section .head.image_header, "a"
    .global launcher_dos_header
launcher_dos_header:
    .ascii "MZ"
    .fill 0x3C - 2, 1, 0
    .word pe_signature - launcher_dos_header
