/* Link layout of the launcher, a UEFI application of the system tests: the
   image's own PE/COFF header (boot/pe_header.S) at the start, code and data
   linked at 0 with every section's address equal to its file offset, as in
   the image. Run through the C preprocessor for boot/layout.h. */
#include "boot/layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(launcher_entry)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.head.image_header))
        KEEP(*(.head.pe_header))
        . = HEADERS_SIZE;
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(SECTION_ALIGNMENT);
    } =0

    /* Zero-initialised variables are stored zeros: the firmware's loader
       clears nothing beyond the file's bytes that this layout relies on. */
    .data : {
        data_start = .;
        *(.data .data.*)
        *(.bss .bss.* COMMON)
        . = ALIGN(FILE_ALIGNMENT);
    } =0
    image_end = .;

    pe_text_size = data_start - HEADERS_SIZE;
    pe_data_rawsize = image_end - data_start;
    pe_data_vsize = pe_data_rawsize;
    pe_image_size = image_end;
    uefi_entry = launcher_entry;

    .ARM.attributes 0 : { *(.ARM.attributes) }
    .comment 0 : { *(.comment) }
    .symtab 0 : { *(.symtab) }
    .strtab 0 : { *(.strtab) }
    .shstrtab 0 : { *(.shstrtab) }
    /DISCARD/ : { *(.note.*) *(.ARM.exidx*) *(.debug*) }
}

ASSERT(data_start % SECTION_ALIGNMENT == 0, ".data must start on a 4 KiB boundary")
