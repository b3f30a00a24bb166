/* Link layout of the probe kernel: linked at 0 and position independent.
   The stored bytes end with the padding and the checksum word, whose value
   the sealing link defines; the stack follows them and is covered by the
   zero-initialised size that the image records for the kernel. The probe
   has no variables: .data and .bss must stay empty. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(probe_start)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.probe.entry))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.got .got.plt) }
    .padding : {
        KEEP(*(.probe.padding))
        . = ALIGN(4);
        probe_checksum_word = .;
        LONG(probe_checksum_value)
    }
    probe_stored_end = .;

    .bss (NOLOAD) : ALIGN(8) {
        *(.bss .bss.* COMMON)
        probe_stack_bottom = .;
        . += 0x2000;
        probe_stack_top = .;
    }

    .ARM.attributes 0 : { *(.ARM.attributes) }
    .comment 0 : { *(.comment) }
    .symtab 0 : { *(.symtab) }
    .strtab 0 : { *(.strtab) }
    .shstrtab 0 : { *(.shstrtab) }
    /DISCARD/ : { *(.note.*) *(.ARM.exidx*) *(.debug*) }
}

ASSERT(SIZEOF(.data) == 0, "the probe must have no initialised variables or GOT")
ASSERT(probe_stack_bottom == ADDR(.bss), "the probe must have no zero-initialised variables")
