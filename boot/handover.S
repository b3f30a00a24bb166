// The hand-over to the kernel: r0 = 0, r1 = architecture number, r2 = device
// tree, pc = kernel run address, MMU and data cache off. In supervisor mode
// by a plain branch; in HYP mode through the hand-over vectors, which the
// last HVC of the road reaches. These routines run with the MMU off: they lie
// in the range that uefi_reentry cleans from the data cache.
#include "boot/asm.h"

// handover_vectors: HYP vector table. Slot 2 takes an HVC executed in HYP mode
// (UEFI start with the HYP MMU on), slot 5 one executed in supervisor mode.
// Every other slot loops on itself.
// The HYP vector base register needs 32-byte alignment.
function handover_vectors, 40, 5
    b .
    b .
    b hyp_mmu_off_jump
    b .
    b .
    b kernel_jump
    b .
    b .
endfunction handover_vectors

// kernel_jump: r4 = kernel run address (bit 0 clear), r7, r8. Never returns.
function kernel_jump
    mov r0, #0
    mov r1, r7
    mov r2, r8
    mov pc, r4                      // ARM state
endfunction kernel_jump

// hyp_mmu_off_jump: in HYP mode with the firmware's HYP mapping, which is
// flat; turns the HYP MMU and data cache off and enters the kernel.
function hyp_mmu_off_jump
    armv7_code
    cp15_read r0, CP15_HSCTLR
    bic r0, r0, #SCTLR_M | SCTLR_C
    cp15_write r0, CP15_HSCTLR
    isb                             // fetch the next instruction with the MMU off
    armv5_code
    b kernel_jump
endfunction hyp_mmu_off_jump
