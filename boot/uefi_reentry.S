// The UEFI stub's way into the entry road, after the exit from boot services.
// No RAM-start check, no cache decision and no move: the stub has placed the
// kernel. Joins fixup_and_decompress with architecture number 0xFFFFFFFF.
#include "boot/asm.h"
#include "boot/svc_mode.h"

// uefi_reentry: r0 = kernel run address (a multiple of 0x8000), r1 = device
// tree, r2 = its size in bytes; in the mode the firmware called the stub in
// (supervisor or HYP), MMU on or off. Never returns.
// With the MMU on, the firmware's flat mapping and caches serve the decode;
// with it off, bit 0 of r4 asks fixup_and_decompress to turn the caches on.
function uefi_reentry, 41
    mov r4, r0
    mov r8, r1
    mov r5, r2                      // the cache routines keep r5
    // What runs once the MMU is off must be in memory, not only in the cache:
    // the end of fixup_and_decompress after caches_disable, and everything
    // from cpu_cache_dispatch to the end of this routine, which lie in this
    // order (the entry constants and the size-word read between them).
    running_address r0, r1, reentry_mmu_off_code
    adr r1, uefi_reentry_end
    bl caches_clean_range
    mrs r0, cpsr
    msr spsr_cxsf, r0               // the boot mode
    and r0, r0, #PSR_MODE_MASK
    cmp r0, #PSR_MODE_HYP
    bne 2f
    armv7_code
    cp15_read r1, CP15_HSCTLR
    tst r1, #SCTLR_M
    beq 1f
    // HYP MMU on: stay in HYP mode; the final HVC, taken in HYP mode, goes to
    // slot 2 of the hand-over vectors, which turns the HYP MMU off.
    bic r1, r1, #HSCTLR_TE          // exceptions to HYP mode in ARM state
    cp15_write r1, CP15_HSCTLR
    running_address r0, r2, reentry_handover_vectors
    cp15_write r0, CP15_HVBAR
    isb                             // the new vectors and HSCTLR before any HVC
    armv5_code
    b 3f
    // HYP MMU off: as a start through a boot loader in HYP mode.
1:  mov r6, r4
    bl hyp_stub_setup               // changes r4 and r7
    svc_mode_enter r0, r1
    mov r0, #PSR_MODE_HYP
    msr spsr_cxsf, r0               // the boot mode, in SPSR_svc
    orr r4, r6, #1
    b 3f
2:  cp15_read r1, CP15_SCTLR
    tst r1, #SCTLR_M
    orreq r4, r4, #1
    // The kernel reads the tree with the MMU off.
3:  mov r0, r8
    add r1, r8, r5
    bl caches_clean_range
    ldr r1, reentry_stack_top
    adr r2, reentry_stack_top
    add sp, r2, r1
    mvn r7, #0
    b fixup_and_decompress
reentry_handover_vectors:
    self_relative handover_vectors
reentry_mmu_off_code:
    self_relative fixup_mmu_off
reentry_stack_top:
    self_relative stack_top
uefi_reentry_end:
endfunction uefi_reentry
