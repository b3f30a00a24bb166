/* Link layout of the image. Linked at 0 and position independent; every
   section's address equals its file offset, so a flat copy of the file and
   the firmware's section-by-section load give the same picture.
   Run through the C preprocessor for the constants of boot/layout.h. */
#include "boot/layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_header)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.head.image_header))
        KEEP(*(.head.pe_header))
        . = HEADERS_SIZE;
        /* The entry road first, in the order of its section names: its
           routines rely on where they lie relative to each other. */
        code_start = .;
        KEEP(*(SORT(.text.road.*)))
        *(.text .text.*)
        code_end = .;
        . = ALIGN(4);
        KEEP(*(.ext_table))
        KEEP(*(.stack_guard_word))
        *(.rodata .rodata.*)
        KEEP(*(.payload))
        . = ALIGN(SECTION_ALIGNMENT);
    } =0

    .data : {
        data_start = .;
        global_offset_table = .;
        *(.got)
        global_offset_table_end = .;
        *(.data .data.*)
        . = ALIGN(FILE_ALIGNMENT);
    } =0
    image_end = .;

    /* Subsystem 1's variables in a fixed order; nothing else may land here. */
    .bss (NOLOAD) : {
        bss_start = .;
        *(.bss.alloc_end)
        *(.bss.alloc_start)
        *(.bss.output_start)
        *(.bss.arch_number)
        *(.bss.crc32_lookup)
        *(.bss.alloc_count)
        *(.bss.alloc_next)
        bss_end = .;
    }

    stack_bottom = bss_end;
    stack_top = stack_bottom + STACK_SIZE;
    alloc_area_start = stack_top;
    alloc_area_end = alloc_area_start + ALLOC_AREA_SIZE;

    /* PE/COFF sizes. The .data section's virtual size also covers the
       allocation area, so that on a UEFI start the firmware's image
       allocation owns it. */
    pe_text_size = data_start - HEADERS_SIZE;
    pe_data_rawsize = image_end - data_start;
    pe_data_vsize = ALIGN(alloc_area_end - data_start, FILE_ALIGNMENT);
    pe_image_size = data_start + pe_data_vsize;

    /* Debug information and notes stay in the ELF only. */
    .debug_info 0 : { *(.debug_info) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_line 0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str 0 : { *(.debug_str) }
    .debug_str_offsets 0 : { *(.debug_str_offsets) }
    .debug_addr 0 : { *(.debug_addr) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_loc 0 : { *(.debug_loc) }
    .ARM.attributes 0 : { *(.ARM.attributes) }
    .comment 0 : { *(.comment) }
    .symtab 0 : { *(.symtab) }
    .strtab 0 : { *(.strtab) }
    .shstrtab 0 : { *(.shstrtab) }
    /DISCARD/ : { *(.note.*) *(.ARM.exidx*) }
}

/* The layout rules of the entry road. Stand-in images of the tests that
   carry no road skip them. */
#define ROAD_RULE(condition) (!DEFINED(fixup_and_decompress) || (condition))

/* The distance at which the entry road copies the image above the kernel's
   end: the code from placement_check to the end of kernel_jump plus 256,
   rounded down to 256. */
relocate_margin = DEFINED(fixup_and_decompress) ?
    ((hyp_mmu_off_jump - placement_check) + 256) & ~255 : 0;

ASSERT(ROAD_RULE(boot_entry == HEADERS_SIZE),
       "boot_entry must be the first instruction after the headers")
/* The copy lands at least relocate_margin - 254 bytes above
   fixup_and_decompress; the routines that still run from the old image
   during the copy (caches_clean_range, with the table and the flush
   routines) must end below that. */
ASSERT(ROAD_RULE(handover_vectors - fixup_and_decompress + 254 <= relocate_margin),
       "the routines that run during the copy reach into the copy")
/* What runs once the MMU is off lies in one range, which uefi_reentry cleans
   from the data cache. */
ASSERT(ROAD_RULE(fixup_mmu_off < cpu_cache_dispatch && cpu_cache_table < caches_disable &&
                 caches_disable < caches_clean_range && caches_clean_range < handover_vectors &&
                 handover_vectors < kernel_jump && kernel_jump < hyp_mmu_off_jump &&
                 hyp_mmu_off_jump < uefi_reentry),
       "the routines that run with the MMU off must follow each other up to uefi_reentry")
ASSERT(ROAD_RULE(handover_vectors % 32 == 0 && hyp_stub_table % 32 == 0),
       "the HYP vector tables must be 32-byte aligned")
/* The flat map keeps the two sections from code_start on cached and executable. */
ASSERT(code_end - code_start <= 0x100000, "the code must fit in 1 MiB")
ASSERT(global_offset_table_end - global_offset_table == 0 ||
       global_offset_table_end - global_offset_table == GOT_WORDS * 4,
       "the global offset table must hold exactly its ten slots")
ASSERT(stack_top % 8 == 0, "the stack top must be a multiple of 8")
ASSERT(data_start % SECTION_ALIGNMENT == 0, ".data must start on a 4 KiB boundary")
