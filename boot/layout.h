// Sizes and offsets of the image's memory picture, shared by the assembly,
// the linker script (run through the preprocessor) and C++. Plain numbers
// only, so every one of those readers can take this file.
#pragma once

#define KERNEL_RUN_OFFSET 0x8000   // kernel run address above the start of RAM
#define STACK_SIZE 0x1000          // full descending, directly after .bss
#define ALLOC_AREA_SIZE 0x10000    // the decoder's memory, directly after the stack top
#define PAGE_DIR_SIZE 0x4000       // first-level table directly below the kernel run address
#define CACHE_WINDOW_SIZE 0x10000000 // the flat map's cached (and executable) 256 MiB,
#define CACHE_WINDOW_ALIGN_SHIFT 18  // from the page directory rounded down to 256 KiB
#define HEADERS_SIZE 0x1000        // header, PE/COFF header and fill; the code starts here
#define SECTION_ALIGNMENT 0x1000
#define FILE_ALIGNMENT 0x200
#define GOT_WORDS 10

// Value of stack_guard_word: a terminator canary (NUL, LF, CR, 0xFF), which a
// string copy that runs over the guard cannot write back unchanged.
#define STACK_GUARD_VALUE 0x000A0DFF
