// The test loader: starts a program the way a boot loader of our own
// choosing would, on the virt machine (cortex-a15). The test places the
// image and the device tree with QEMU's generic loader and writes the
// parameter block; the loader then enters `entry` with r0, r1 and r2 from
// the block, every other register holding 0x5A5A5A5A, in the processor mode
// and with the interrupt masks of `cpsr`, MMU off. On virt with
// virtualization=on it starts in HYP mode itself and can enter HYP mode too.
//
// Its vectors stay in place (VBAR) after the start. A supervisor call from
// user mode with the semihosting number is answered here: operation 0x17
// returns in supervisor mode with IRQ and FIQ masked, which QEMU's own
// semihosting does not offer; every other operation is passed on to QEMU by
// repeating the call in supervisor mode, where QEMU answers it. Any other
// exception ends the run with a message and exit status 1.

    .syntax unified
    .arm
    .arch_extension virt

#define SEMIHOSTING_SVC 0x123456
#define SYS_WRITE0 0x04
#define SYS_EXIT 0x18
#define SYS_ENTERSVC 0x17
#define ADP_Stopped_RunTimeErrorUnknown 0x20023
#define MODE_MASK 0x1F
#define MODE_SVC 0x13
#define MODE_HYP 0x1A
#define CPSR_I 0x80
#define CPSR_F 0x40
#define POISON 0x5A5A5A5A

// Offsets in the parameter block (at loader_parameters, loader.ld).
#define PARAM_ENTRY 0
#define PARAM_R0 4
#define PARAM_R1 8
#define PARAM_R2 12
#define PARAM_CPSR 16

    .section .text.loader_start, "ax"
    .global loader_start
loader_start:
    // In supervisor mode, as after reset, MMU off.
    ldr r0, =loader_vectors
    mcr p15, 0, r0, c12, c0, 0      // VBAR
    isb                             // the new vectors serve the next exception
    ldr sp, =loader_stack_top

    ldr r3, =loader_parameters
    ldr lr, [r3, #PARAM_ENTRY]
    // On virt with virtualization=on the loader starts in HYP mode, which
    // returns through ELR_hyp.
    mrs r0, cpsr
    and r0, r0, #MODE_MASK
    cmp r0, #MODE_HYP
    ldr r0, [r3, #PARAM_CPSR]
    msr spsr_cxsf, r0               // SPSR_svc, or SPSR_hyp in HYP mode
    msreq elr_hyp, lr
    ldr r0, [r3, #PARAM_R0]
    ldr r1, [r3, #PARAM_R1]
    ldr r2, [r3, #PARAM_R2]
    ldr r3, =POISON
    mov r4, r3
    mov r5, r3
    mov r6, r3
    mov r7, r3
    mov r8, r3
    mov r9, r3
    mov r10, r3
    mov r11, r3
    mov r12, r3
    // An exception return: the mode and masks of the SPSR, the PC from lr.
    ereteq
    movs pc, lr

    .section .text.loader_vectors, "ax"
    .p2align 5
loader_vectors:
    b unexpected_reset
    b unexpected_undefined
    b supervisor_call
    b unexpected_prefetch_abort
    b unexpected_data_abort
    b unexpected_hyp_trap
    b unexpected_irq
    b unexpected_fiq

// A supervisor call. Semihosting calls from user mode come here; QEMU
// answers those made in a privileged mode itself.
supervisor_call:
    push {r1-r3, lr}
    mrs r2, spsr
    tst r2, #0x20                   // T: a call from Thumb state is not expected
    bne unexpected_supervisor_call
    ldr r2, [lr, #-4]
    bic r2, r2, #0xFF000000
    ldr r3, =SEMIHOSTING_SVC
    cmp r2, r3
    bne unexpected_supervisor_call
    cmp r0, #SYS_ENTERSVC
    beq enter_svc
    svc SEMIHOSTING_SVC
    pop {r1-r3, lr}
    movs pc, lr
enter_svc:
    mrs r2, spsr
    bic r2, r2, #MODE_MASK
    orr r2, r2, #(MODE_SVC | CPSR_I | CPSR_F)
    msr spsr_cxsf, r2
    pop {r1-r3, lr}
    movs pc, lr

    .irp name, reset, undefined, supervisor_call, prefetch_abort, data_abort, hyp_trap, irq, fiq
unexpected_\name:
    ldr r1, =message_\name
    b report_and_exit
    .endr

// r1: the message. Prints it and the address of the exception, then exits.
report_and_exit:
    mov r4, lr
    mov r0, #SYS_WRITE0
    svc SEMIHOSTING_SVC
    ldr r5, =loader_line
    mov r6, #28
1:  lsr r0, r4, r6
    and r0, r0, #0xF
    cmp r0, #10
    addlo r0, r0, #'0'
    addhs r0, r0, #('a' - 10)
    strb r0, [r5], #1
    subs r6, r6, #4
    bpl 1b
    mov r0, #'\n'
    strb r0, [r5], #1
    mov r0, #0
    strb r0, [r5]
    mov r0, #SYS_WRITE0
    ldr r1, =loader_line
    svc SEMIHOSTING_SVC
    mov r0, #SYS_EXIT
    ldr r1, =ADP_Stopped_RunTimeErrorUnknown
    svc SEMIHOSTING_SVC
2:  b 2b

    .ltorg

    .section .rodata.loader_messages, "a"
    .irp name, reset, undefined, supervisor_call, prefetch_abort, data_abort, hyp_trap, irq, fiq
message_\name:
    .asciz "loader: unexpected exception (\name), return address 0x"
    .endr

    .section .bss.loader, "aw", %nobits
loader_line:
    .space 12
    .p2align 3
    .space 1024
loader_stack_top:
