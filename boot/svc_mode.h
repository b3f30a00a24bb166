// The switch to supervisor mode with IRQ and FIQ masked, shared by the start
// through a boot loader and the UEFI re-entry. Assembly only.
#pragma once

#include "boot/asm.h"

// Any privileged mode but HYP: the control field is written, so the A mask
// stays as it was. HYP mode can only be left by an exception return, which
// masks asynchronous aborts as well and continues after the macro.
// Clobbers \status, \mode and the flags; needs no stack.
.macro svc_mode_enter status, mode
    mrs \status, cpsr
    and \mode, \status, #PSR_MODE_MASK
    bic \status, \status, #PSR_MODE_MASK
    orr \status, \status, #PSR_MODE_SVC | PSR_I | PSR_F
    cmp \mode, #PSR_MODE_HYP
    msrne cpsr_c, \status
    bne .Lsvc_mode_entered\@
    armv7_code
    orr \status, \status, #PSR_A
    msr spsr_cxsf, \status          // SPSR_hyp: HYP mode's own SPSR
    adr \status, .Lsvc_mode_entered\@
    msr elr_hyp, \status
    eret                            // the exception return also synchronises the context
    armv5_code
.Lsvc_mode_entered\@:
.endm
