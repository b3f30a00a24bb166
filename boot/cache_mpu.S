// Cache routines of the processors with a protection unit instead of an MMU
// (ARM740 style with one unified cache, ARM940/946 style with separate
// caches): one region, number 7, over all 4 GiB, cached, buffered and fully
// accessible. See cache_dispatch.S for the protocol. The enables
// run with the protection unit and caches off, the disables and the flush
// with them on or off.
#include "boot/asm.h"

#define REGION_ALL_ENABLED 0x3F  // base 0, size 2^32, enabled
#define REGION7_BIT 0x80         // in the cacheable and write-buffer registers
#define REGION7_FULL_ACCESS 0xC000

// mpu4_enable: changes r0 and the flags.
function mpu4_enable, 50
    mov r0, #REGION_ALL_ENABLED
    cp15_write r0, CP15_PMSA_DATA_REGION7
    cp15_write r0, CP15_PMSA_INSN_REGION7
    mov r0, #REGION7_BIT
    cp15_write r0, CP15_PMSA_DATA_CACHEABLE
    cp15_write r0, CP15_PMSA_INSN_CACHEABLE
    cp15_write r0, CP15_PMSA_WRITE_BUFFER
    mov r0, #REGION7_FULL_ACCESS
    cp15_write r0, CP15_PMSA_INSN_ACCESS
    cp15_write r0, CP15_PMSA_DATA_ACCESS
    mov r0, #0
    cp15_write r0, CP15_DSB         // buffered writes done before the caches are invalidated
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_DCACHE_INVALIDATE
    cp15_read r0, CP15_SCTLR
    orr r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W | 0x20 // and bit 5, which should be one
    orr r0, r0, #SCTLR_I
    cp15_write r0, CP15_SCTLR
    mov r0, #0
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_DCACHE_INVALIDATE
    mov pc, lr
endfunction mpu4_enable

// mpu3_enable: one unified side. Changes r0 and the flags.
function mpu3_enable
    mov r0, #REGION_ALL_ENABLED
    cp15_write r0, CP15_PMSA_DATA_REGION7
    mov r0, #REGION7_BIT
    cp15_write r0, CP15_PMSA_DATA_CACHEABLE
    cp15_write r0, CP15_PMSA_WRITE_BUFFER
    mov r0, #REGION7_FULL_ACCESS
    cp15_write r0, CP15_PMSA_DATA_ACCESS
    mov r0, #0
    cp15_write r0, CP15_CACHE_INVALIDATE_V3
    cp15_read r0, CP15_SCTLR
    orr r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
    cp15_write r0, CP15_SCTLR
    mov r0, #0
    cp15_write r0, CP15_CACHE_INVALIDATE_V3
    mov pc, lr
endfunction mpu3_enable

// mpu4_disable: changes r0 and the flags.
function mpu4_disable, 32
    cp15_read r0, CP15_SCTLR
    bic r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
    cp15_write r0, CP15_SCTLR
    mov r0, #0
    cp15_write r0, CP15_DSB         // buffered writes done before the caches are invalidated
    cp15_write r0, CP15_DCACHE_INVALIDATE
    cp15_write r0, CP15_ICIALLU
    mov pc, lr
endfunction mpu4_disable

// mpu3_disable: changes r0 and the flags.
function mpu3_disable
    cp15_read r0, CP15_SCTLR
    bic r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
    cp15_write r0, CP15_SCTLR
    mov r0, #0
    cp15_write r0, CP15_CACHE_INVALIDATE_V3
    mov pc, lr
endfunction mpu3_disable

// mpu4_flush: cleans and invalidates the data cache entry by entry, segments
// 7 to 0, indices 63 to 0. Nothing invalidates the whole data cache first:
// that would throw away the dirty lines before the loop writes them back.
// With the caches off (bit 0 of r4) only the instruction cache is
// invalidated: a boot loader may have left it on, and the move has just
// written code. Changes r0-r3 and the flags.
function mpu4_flush, 33
    tst r4, #1
    bne 3f
    mov r1, #7 << 5                 // segment
1:  mov r2, #63 << 26               // index
2:  orr r3, r2, r1
    cp15_write r3, CP15_DCACHE_CLEAN_INVALIDATE_INDEX
    subs r2, r2, #1 << 26
    bcs 2b
    subs r1, r1, #1 << 5
    bcs 1b
3:  mov r0, #0
    cp15_write r0, CP15_ICIALLU
    cp15_write r0, CP15_DSB         // the write-backs reach memory before the caller goes on
    mov pc, lr
endfunction mpu4_flush
