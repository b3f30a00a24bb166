/* The test loader runs at a fixed address near the top of the virt machine's
   first 256 MiB of RAM; its parameter block lies in a page of its own above
   it, so that QEMU's generic loader writes the block as data, apart from the
   loader's file. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(loader_start)

loader_parameters = 0x4F100000;

SECTIONS
{
    . = 0x4F000000;
    .text : { *(.text.loader_start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .bss (NOLOAD) : { *(.bss .bss.*) }
    /DISCARD/ : { *(.ARM.exidx*) *(.note.*) *(.debug*) }
}

ASSERT(. <= loader_parameters, "the loader must end below its parameter block")
