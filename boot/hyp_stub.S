// The HYP-mode stub. Before the road leaves HYP mode, hyp_stub_setup points
// the HYP vector base at the stub's vectors and puts the HYP configuration
// into a neutral state; afterwards supervisor-mode code reaches HYP mode
// again by HVC:
//   r0 = 0: HVBAR = r1, back with r0 = 0
//   r0 = 1: branch to r1 in HYP mode (bit 0 selects Thumb state)
//   other:  back with r0 = 0x0BADCA11
// The handler changes no register but r0. Valid until the hand-over. No stack,
// no globals. Everything but the mode test runs only in HYP mode.
#include "boot/asm.h"

#define ID_PFR1_GIC_SYSREGS 0xF0000000
#define ICC_HSRE_SRE 0x1
#define ICC_HSRE_ENABLE 0x8
#define HDCR_HPMN 0x1F // performance counters the lower modes see

// hyp_stub_setup: any mode. Outside HYP mode it only sets r4. In HYP mode
// (MMU off) it installs the stub. Out: r4 = the current mode number.
// Changes r4 and r7 and the flags, keeps every other register; no stack. The
// caller leaves HYP mode by an exception return right afterwards, which
// synchronises the writes, so none is followed by a barrier here.
function hyp_stub_setup, 60
    mrs r4, cpsr
    and r4, r4, #PSR_MODE_MASK
    cmp r4, #PSR_MODE_HYP
    movne pc, lr
    armv7_code
    adr r7, hyp_stub_table
    cp15_write r7, CP15_HVBAR
    // No second stage, no routing of exceptions to HYP mode, no traps:
    // the lower modes come back by HVC only.
    mov r7, #0
    cp15_write r7, CP15_HCR
    cp15_write r7, CP15_HCPTR
    cp15_write r7, CP15_HSTR
    cp15_write r7, CP15_HSCTLR      // HYP MMU, caches and alignment checks off; ARM, little endian
    cp15_read r7, CP15_HDCR
    and r7, r7, #HDCR_HPMN
    cp15_write r7, CP15_HDCR
    cp15_read r7, CP15_SCTLR
    orr r7, r7, #SCTLR_CP15BEN
    bic r7, r7, #SCTLR_ITD_SED
    bic r7, r7, #SCTLR_WXN_UWXN
    cp15_write r7, CP15_SCTLR
    // The lower modes read the real identification.
    cp15_read r7, CP15_MIDR
    cp15_write r7, CP15_VPIDR
    cp15_read r7, CP15_MPIDR
    cp15_write r7, CP15_VMPIDR
    cp15_read r7, CP15_ID_PFR1
    tst r7, #ID_PFR1_GIC_SYSREGS
    beq 1f
    cp15_read r7, CP15_ICC_HSRE
    orr r7, r7, #ICC_HSRE_SRE | ICC_HSRE_ENABLE
    cp15_write r7, CP15_ICC_HSRE
    isb                             // the read back must see the write
    cp15_read r7, CP15_ICC_HSRE
    tst r7, #ICC_HSRE_SRE
    movne r7, #0
    cp15_write r7, CP15_ICH_HCR, ne // only when the system-register interface took
1:  mov pc, lr
    armv5_code
endfunction hyp_stub_setup

// hyp_stub_table: the stub's HYP vectors; only the HYP trap (slot 5), which
// takes an HVC from a lower mode, has a handler.
function hyp_stub_table, , 5
    b .
    b .
    b .
    b .
    b .
    b hyp_stub_hvc_handler
    b .
    b .
endfunction hyp_stub_table

// hyp_stub_hvc_handler: in HYP mode, from slot 5; r0 = function, r1 = argument.
// The immediate and the syndrome are not looked at. The flags it changes
// return from SPSR_hyp.
function hyp_stub_hvc_handler
    armv7_code
    cmp r0, #1
    bxeq r1
    cmp r0, #0
    ldrne r0, hvc_error_word
    cp15_write r1, CP15_HVBAR, eq   // r0 stays 0
    eret                            // also synchronises the new vector base
    armv5_code
hvc_error_word:
    .word 0x0BADCA11
endfunction hyp_stub_hvc_handler

// hyp_vectors_replace: r0 = new HYP vector base (a multiple of 32), from a
// non-HYP privileged mode once the stub is installed. Out: r0 = 0; r1 changed.
// In HYP mode the HVC goes to the current vectors' slot 2 instead.
function hyp_vectors_replace
    mov r1, r0
    mov r0, #0
    armv7_code
    hvc #0
    armv5_code
    mov pc, lr
endfunction hyp_vectors_replace

// hyp_branch: r0 = an address to run in HYP mode. Returns only if the code
// there returns by an exception return.
function hyp_branch
    mov r1, r0
    mov r0, #1
    armv7_code
    hvc #0
    armv5_code
    mov pc, lr
endfunction hyp_branch
