// Cache routines of the processors with the CPUID identification scheme
// (ARMv7, and ARMv6 processors that report it). See cache_dispatch.S for the
// protocol: no stack, r4, r5, r7, r8 kept, bit 0 of r4 = caches off.
// The enables run with the MMU and caches off, the disables and flushes
// with them on or off.
// The barriers are CP15 operations, which need SCTLR.CP15BEN on ARMv7: each
// routine sets it first. The one ISB instruction runs only when CP15BEN was
// clear and the processor has barrier instructions: an ARMv6 processor that
// reports the CPUID scheme (ARM11 MPCore) may read CP15BEN as clear too, but
// has no ISB, and no CP15 barriers to enable.
#include "boot/asm.h"

#define FLAGS_CACHED_EXECUTABLE 0x0E // sections of the window: C and B set, XN clear
#define ID_MMFR0_VMSA 0xF
#define ID_MMFR1_L1_WHOLE_CACHE 0xF0000  // whole-cache maintenance of the level-1 caches
#define TTBCR_EAE 0x80000000
#define TTBCR_PD0_N 0x17
#define CTR_DMINLINE_SHIFT 16
#define ID_ISAR4_BARRIER_INSTRS 0xF0000 // DMB, DSB and ISB instructions

// cp15_barriers_enable: sets SCTLR.CP15BEN if it is clear. Changes \tmp and
// the flags.
.macro cp15_barriers_enable tmp
    cp15_read \tmp, CP15_SCTLR
    tst \tmp, #SCTLR_CP15BEN
    bne .Lbarriers_enabled\@
    orr \tmp, \tmp, #SCTLR_CP15BEN
    cp15_write \tmp, CP15_SCTLR
    cp15_read \tmp, CP15_ID_ISAR4
    tst \tmp, #ID_ISAR4_BARRIER_INSTRS
    mov \tmp, #0
    cp15_write \tmp, CP15_ISB, eq   // ARMv6: its CP15 barriers need no enable
    beq .Lbarriers_enabled\@
    armv7_code
    isb                             // the CP15 barriers that follow must be enabled
    armv5_code
.Lbarriers_enabled\@:
.endm

// v7_enable: r4 = kernel run address. With a VMSA: the flat map with the
// window cached and executable, domain 0 client (XN honoured), short
// descriptors through TTBR0 alone. Without one (protection unit): only the
// caches, over the default memory map. Changes r0-r3, r6, r9-r12 and the flags.
function v7_enable, 50
    mov r12, lr
    cp15_barriers_enable r0
    cp15_read r11, CP15_ID_MMFR0
    ands r11, r11, #ID_MMFR0_VMSA
    movne r6, #FLAGS_CACHED_EXECUTABLE
    blne identity_map_build
    mov r0, #0
    cp15_write r0, CP15_DSB         // the directory in memory before the first table walk
    cmp r11, #0
    cp15_write r0, CP15_TLBIALL, ne
    cp15_read r0, CP15_SCTLR
    bic r0, r0, #SCTLR_TRE
    bic r0, r0, #SCTLR_A
    orr r0, r0, #SCTLR_I | SCTLR_RR
    orr r0, r0, #SCTLR_C | SCTLR_W | SCTLR_SBO
    orr r0, r0, #SCTLR_U
    cmp r11, #0
    beq 1f
    orr r0, r0, #SCTLR_M
    cp15_write r3, CP15_TTBR0
    mvn r1, #2                      // 0xFFFFFFFD: domain 0 client, 1 to 15 manager
    cp15_write r1, CP15_DACR
    cp15_read r1, CP15_TTBCR
    bic r1, r1, #TTBCR_EAE
    bic r1, r1, #TTBCR_PD0_N
    cp15_write r1, CP15_TTBCR
1:  mov r1, #0
    cp15_write r1, CP15_ISB         // table and domain settings in effect before the MMU goes on
    cp15_write r0, CP15_SCTLR
    cp15_read r0, CP15_SCTLR
    cp15_write r1, CP15_ISB         // later fetches use the new translation and caches
    mov pc, r12
endfunction v7_enable

// v7_disable: MMU and data cache off; TLBs and branch predictor invalidated.
// A processor without a VMSA has no TLBs, and no TLB operations to call.
// Changes r0, r1 and the flags.
function v7_disable, 32
    cp15_read r0, CP15_SCTLR
    bic r0, r0, #SCTLR_M | SCTLR_C
    cp15_write r0, CP15_SCTLR
    cp15_read r1, CP15_ID_MMFR0
    mov r0, #0
    tst r1, #ID_MMFR0_VMSA
    cp15_write r0, CP15_TLBIALL, ne
    cp15_write r0, CP15_BPIALL
    cp15_write r0, CP15_DSB         // the invalidations complete
    cp15_write r0, CP15_ISB         // and later fetches see them and the MMU off
    mov pc, lr
endfunction v7_disable

// v7_flush: r0 = start, r11 = end (exclusive). Cleans and invalidates by
// address every data-cache line that holds a byte of the range (or the whole
// cache in one operation where ID_MMFR1 offers it), then invalidates the
// branch predictor and the instruction cache, with the caches off too.
// Changes r0-r3, r11 and the flags.
function v7_flush, 33
    cp15_barriers_enable r1
    tst r4, #1
    bne 2f
    cp15_read r1, CP15_ID_MMFR1
    tst r1, #ID_MMFR1_L1_WHOLE_CACHE
    movne r1, #0
    cp15_write r1, CP15_DCACHE_CLEAN_INVALIDATE, ne
    bne 2f
    cp15_read r1, CP15_CTR
    mov r1, r1, lsr #CTR_DMINLINE_SHIFT
    and r1, r1, #0xF
    mov r2, #4
    mov r2, r2, lsl r1              // the smallest data-cache line, in bytes
    sub r3, r2, #1
    bic r0, r0, r3                  // the first line
    sub r11, r11, #1
    bic r11, r11, r3                // the last line
1:  cmp r0, r11
    bhi 2f
    cp15_write r0, CP15_DCCIMVAC
    adds r0, r0, r2
    bcc 1b                          // never past the top of the address space
2:  mov r0, #0
    cp15_write r0, CP15_DSB         // the cleaning completes before the invalidation
    cp15_write r0, CP15_BPIALL      // the moved or decoded code must not meet old predictions
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_DSB         // the invalidation completes
    cp15_write r0, CP15_ISB         // before the next instruction is fetched
    mov pc, lr
endfunction v7_flush
