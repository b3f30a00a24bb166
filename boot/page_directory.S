// The flat 1:1 map of 1 MiB sections in the 16 KiB page directory directly
// below the kernel run address, and the switch that turns the MMU on.
#include "boot/asm.h"
#include "boot/layout.h"

#define SECTION 0x100000
#define SECTION_BASE_SHIFT 20
#define SECTION_TYPE_AP_RW 0xC02  // a section, read and write at every privilege level
#define SECTION_OUTSIDE 0x10      // uncached, unbuffered; bit 4 as ARMv4 and ARMv5 require, XN later
#define CODE_SECTION_BITS 0xC04

// identity_map_build: r4 = kernel run address, r6 = attribute flags of the
// cacheable window (0x1E, or 0x0E for ARMv7). Writes the 4096 entries of the
// directory at (r4 - 16 KiB) rounded down to 16 KiB; out: r3 = its address.
// Changes r0-r3, r9, r10 and the flags; no stack; MMU off.
//
// The window runs 256 MiB from the directory rounded down to 256 KiB, and
// ends at 4 GiB when that comes first. The two sections from the image's
// first instruction on get the window's attributes wherever they lie, so
// that all the code that runs once the MMU is on stays cached and, on
// ARMv7, executable; the linker script keeps the code within 1 MiB. In the
// last MiB there is only the one section.
function identity_map_build, 50
    sub r3, r4, #PAGE_DIR_SIZE
    mov r3, r3, lsr #14
    mov r3, r3, lsl #14             // the directory, 16 KiB aligned
    mov r9, r3, lsr #CACHE_WINDOW_ALIGN_SHIFT
    mov r9, r9, lsl #CACHE_WINDOW_ALIGN_SHIFT // W
    mov r0, r3
    mov r1, #0                      // the base of entry i, which maps it to itself
1:  orr r2, r1, #SECTION_TYPE_AP_RW & 0xF00
    orr r2, r2, #SECTION_TYPE_AP_RW & 0xFF
    cmp r1, r9
    subhs r10, r1, r9
    mvnlo r10, #0                   // below W: outside
    cmp r10, #CACHE_WINDOW_SIZE
    orrlo r2, r2, r6
    orrhs r2, r2, #SECTION_OUTSIDE
    str r2, [r0], #4
    adds r1, r1, #SECTION
    bcc 1b                          // until the base wraps at 4 GiB: 4096 entries

    running_address r0, r1, identity_map_code_start
    mov r0, r0, lsr #SECTION_BASE_SHIFT // k
    add r1, r3, r0, lsl #2
    orr r2, r6, #CODE_SECTION_BITS & 0xF00
    orr r2, r2, #CODE_SECTION_BITS & 0xFF
    orr r2, r2, r0, lsl #SECTION_BASE_SHIFT
    str r2, [r1]
    adds r2, r2, #SECTION           // k + 1, unless k is the last section
    strcc r2, [r1, #4]
    mov pc, lr
identity_map_code_start:
    self_relative code_start
endfunction identity_map_build

// mmu_turn_on: r0 = SCTLR value without M, C and W; r3 = page directory.
// Turns the MMU, the data cache and the write buffer on, with all domains
// manager (no permission checks), and returns once it is on. Changes r0, r1.
// Must run from a section that the map translates to itself.
function mmu_turn_on, 50
    orr r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
    cp15_write r3, CP15_TTBR0       // no walk attributes
    mvn r1, #0
    cp15_write r1, CP15_DACR
    // The write, the read back and the return in one aligned block of 32
    // bytes, fetched together while the translation changes.
    .p2align 5
    cp15_write r0, CP15_SCTLR
    cp15_read r0, CP15_SCTLR
    sub pc, lr, r0, lsr #32         // depends on the read: waits for it
endfunction mmu_turn_on
