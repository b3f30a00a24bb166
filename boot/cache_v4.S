// Cache routines of the processors before ARMv7 that have an MMU (ARMv4 to
// ARMv6, FA526), and the ARMv3 whole-cache flush. See cache_dispatch.S for
// the protocol: no stack, r4, r5, r7, r8 kept, bit 0 of r4 = caches off.
// The enables run with the MMU and caches off, the disables and flushes
// with them on or off.
#include "boot/asm.h"

#define FLAGS_CACHED_BUFFERED 0x1E // sections of the window: C, B and bit 4 set
#define EVICT_SPAN 0x10000         // read to evict when the cache type is unknown
#define EVICT_STEP 32

// v4_enable: r4 = kernel run address. Flat map with the window cached and
// buffered, then MMU, data cache, write buffer and instruction cache on.
// Changes r0-r3, r6, r9, r10, r12 and the flags.
function v4_enable, 50
    mov r12, lr
    mov r6, #FLAGS_CACHED_BUFFERED
    bl identity_map_build
    mov r0, #0
    cp15_write r0, CP15_DSB         // the directory in memory before the first table walk
    cp15_write r0, CP15_TLBIALL
    cp15_read r0, CP15_SCTLR
    orr r0, r0, #SCTLR_I | SCTLR_RR
    orr r0, r0, #SCTLR_SBO
    bl mmu_turn_on
    mov r0, #0
    cp15_write r0, CP15_TLBIALL
    mov pc, r12
endfunction v4_enable

// v6_enable: as v4_enable, with alignment checks off and the ARMv6 unaligned
// access model on.
function v6_enable
    cp15_read r0, CP15_SCTLR
    bic r0, r0, #SCTLR_A
    orr r0, r0, #SCTLR_U
    cp15_write r0, CP15_SCTLR
    b v4_enable
endfunction v6_enable

// fa526_enable: as v4_enable, but both caches are invalidated first and only
// the instruction-cache bit is added.
function fa526_enable
    mov r12, lr
    mov r6, #FLAGS_CACHED_BUFFERED
    bl identity_map_build
    mov r0, #0
    cp15_write r0, CP15_CACHES_INVALIDATE
    cp15_write r0, CP15_DSB         // the directory in memory before the first table walk
    cp15_write r0, CP15_TLBIALL
    cp15_read r0, CP15_SCTLR
    orr r0, r0, #SCTLR_I
    bl mmu_turn_on
    mov r0, #0
    cp15_write r0, CP15_TLBIALL
    mov pc, r12
endfunction fa526_enable

// v4_disable: MMU, data cache and write buffer off; both caches and the TLBs
// invalidated. Changes r0 and the flags.
function v4_disable, 32
    cp15_read r0, CP15_SCTLR
    bic r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
    cp15_write r0, CP15_SCTLR
    mov r0, #0
    cp15_write r0, CP15_CACHES_INVALIDATE
    cp15_write r0, CP15_TLBIALL
    mov pc, lr
endfunction v4_disable

// The flushes below clean the whole data cache whatever range they are given.
// With the caches off (bit 0 of r4) they do no data-cache work, but still
// invalidate what may hold instructions: a boot loader may have left the
// instruction cache on, and the move has just written code.

// v3_flush: the one cache is invalidated either way. Changes r0.
function v3_flush, 33
    mov r0, #0
    cp15_write r0, CP15_CACHE_INVALIDATE_V3
    mov pc, lr
endfunction v3_flush

// v4_flush: r9 = MIDR. Evicts the data cache by reading twice its size from
// this routine's own address on, which writes every dirty line back.
// Changes r0-r3, r10 and the flags.
function v4_flush
    tst r4, #1
    bne 3f
    mov r2, #EVICT_SPAN
    mov r3, #EVICT_STEP
    cp15_read r1, CP15_CTR
    teq r1, r9                      // no cache type register: it reads as MIDR
    beq 1f
    mov r10, r1, lsr #18
    and r10, r10, #7                // size
    mov r2, #0x400
    mov r2, r2, lsl r10             // twice the data cache
    tst r1, #1 << 14
    addne r2, r2, r2, lsr #1        // M: one and a half times that
    mov r10, r1, lsr #12
    and r10, r10, #3                // len
    mov r3, #8
    mov r3, r3, lsl r10             // the line length
1:  adr r1, v4_flush
    bic r1, r1, #63
    add r2, r1, r2
2:  ldr r10, [r1], r3
    cmp r1, r2
    blo 2b
    mov r0, #0
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_DCACHE_INVALIDATE
    cp15_write r0, CP15_DSB         // the write-backs reach memory before the caller goes on
    mov pc, lr
3:  mov r0, #0
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_DSB         // the copy's writes are done before it runs
    mov pc, lr
endfunction v4_flush

// v5tej_flush: the test, clean and invalidate operation until it reports a
// clean data cache. Changes r0 and the flags.
function v5tej_flush
    tst r4, #1
    bne 2f
1:  cp15_read APSR_nzcv, CP15_DCACHE_TEST_CLEAN_INVALIDATE
    bne 1b
2:  mov r0, #0
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_DSB         // the write-backs reach memory before the caller goes on
    mov pc, lr
endfunction v5tej_flush

// v6_flush: with the caches off only the instruction cache is invalidated and
// the write buffer drained. Changes r0 and the flags.
function v6_flush
    mov r0, #0
    tst r4, #1
    cp15_write r0, CP15_DCACHE_CLEAN_INVALIDATE, eq
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_UCACHE_CLEAN_INVALIDATE, eq
    cp15_write r0, CP15_DSB         // the write-backs reach memory before the caller goes on
    mov pc, lr
endfunction v6_flush

// fa526_flush: changes r0 and the flags.
function fa526_flush
    mov r0, #0
    tst r4, #1
    cp15_write r0, CP15_DCACHE_CLEAN_INVALIDATE, eq
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_DSB         // the write-backs reach memory before the caller goes on
    mov pc, lr
endfunction fa526_flush
