// The three cache operations of the entry road and the processor-type table
// that picks one routine per operation by the main ID register.
//
// Every routine here and behind the table is entered by a branch-and-link,
// returns to lr, uses no stack and no global, and keeps r4, r5, r7 and r8
// (the entry road's state). Bit 0 of r4 set means the caches are not yet on:
// the flush routines then skip their data-cache work, but still invalidate
// the instruction side (and on ARMv7 the branch predictor).
#include "boot/asm.h"

#define SLOT_ENABLE 8
#define SLOT_DISABLE 12
#define SLOT_FLUSH 16
#define ROW_SIZE 20

// cpu_cache_dispatch: r3 = slot offset (8, 12 or 16). Reads MIDR into r9,
// which the selected routine may read, and executes the slot of the first
// matching row; the routine returns straight to the operation's caller.
// Uses r1, r2, r9, r12 and the flags.
function cpu_cache_dispatch, 30
    cp15_read r9, CP15_MIDR
    adr r12, cpu_cache_table
1:  ldmia r12, {r1, r2}
    eor r1, r1, r9
    tst r1, r2
    addeq pc, r12, r3
    add r12, r12, #ROW_SIZE
    b 1b
endfunction cpu_cache_dispatch

// A slot is one position-independent instruction: a branch to the routine,
// or a return where the processor type has none.
.macro slot routine
  .ifc \routine, none
    mov pc, lr
  .else
    b \routine
  .endif
.endm
.macro cpu_type value, mask, enable, disable, flush
    .word \value, \mask
    slot \enable
    slot \disable
    slot \flush
.endm

// Rows match when (MIDR XOR value) AND mask = 0; the first match wins and the
// last row matches every processor. MIDR: implementer 31:24, variant 23:20,
// architecture 19:16, part number 15:4, revision 3:0.
    .p2align 2
    .global cpu_cache_table
    .type cpu_cache_table, %object
cpu_cache_table:
    cpu_type 0x41000000, 0xFF00F000, none, none, none                       // ARM, part 0x0xx
    cpu_type 0x41007000, 0xFFF8FE00, none, none, none                       // ARM, part 0x700-0x71F
    cpu_type 0x41807200, 0xFFFFFF00, v4_enable, v4_disable, none            // ARM, variant 8, part 0x72x
    cpu_type 0x41007400, 0xFF00FF00, mpu3_enable, mpu3_disable, v3_flush    // ARM, part 0x74x
    cpu_type 0x41009400, 0xFF00FF00, mpu4_enable, mpu4_disable, mpu4_flush  // ARM, part 0x94x
    cpu_type 0x41069260, 0xFF0FFFF0, v4_enable, v4_disable, v5tej_flush     // ARM926
    cpu_type 0x00007000, 0x0000F000, none, none, none                       // any, part 0x7xx
    cpu_type 0x4401A100, 0xFFFFFFE0, v4_enable, v4_disable, v4_flush        // DEC, part 0xA10-0xA11
    cpu_type 0x6901B110, 0xFFFFFFF0, v4_enable, v4_disable, v4_flush        // Intel, part 0xB11
    cpu_type 0x56056900, 0xFFFFFF00, v4_enable, v4_disable, v4_flush        // Marvell, part 0x69x
    cpu_type 0x56158000, 0xFFFFF000, v4_enable, v4_disable, v5tej_flush     // Marvell, variant 1, part 0x8xx
    cpu_type 0x56050000, 0xFF0F0000, v4_enable, v4_disable, v5tej_flush     // Marvell, ARMv5TE
    cpu_type 0x66015261, 0xFF01FFF1, fa526_enable, v4_disable, fa526_flush  // Faraday FA526
    cpu_type 0x00020000, 0x000F0000, v4_enable, v4_disable, v4_flush        // ARMv4T
    cpu_type 0x00050000, 0x000F0000, v4_enable, v4_disable, v4_flush        // ARMv5TE
    cpu_type 0x00060000, 0x000F0000, v4_enable, v4_disable, v5tej_flush     // ARMv5TEJ
    cpu_type 0x0007B000, 0x000FF000, v6_enable, v4_disable, v6_flush        // ARMv6, part 0xBxx
    cpu_type 0x000F0000, 0x000F0000, v7_enable, v7_disable, v7_flush        // CPUID scheme
    cpu_type 0x00000000, 0x00000000, none, none, none                       // every processor
    .size cpu_cache_table, . - cpu_cache_table

// caches_disable: MMU (or protection unit) and data cache off; the
// instruction cache stays as it is. The caller cleans the data cache first.
// Changes r0-r3, r9, r12 and the flags.
function caches_disable, 32
    mov r3, #SLOT_DISABLE
    b cpu_cache_dispatch
endfunction caches_disable

// caches_clean_range: r0 = start, r1 = end (exclusive). Writes the data cache
// back over the range (the whole cache, on most processor types) and
// invalidates the instruction cache. Changes r0-r3, r9-r12 and the flags.
function caches_clean_range, 33
    mov r11, r1                     // where the range-based flush takes the end
    mov r3, #SLOT_FLUSH
    b cpu_cache_dispatch
endfunction caches_clean_range

// caches_enable: r4 = kernel run address, bit 0 clear. Turns the caches on
// behind a flat map in the 16 KiB below r4, or a protection-unit region, as
// the processor type has. Changes r0-r3, r6, r9-r12, the flags and the page
// directory.
function caches_enable, 50
    mov r3, #SLOT_ENABLE
    b cpu_cache_dispatch
endfunction caches_enable
