// HVC calls for the tests of the HYP stub. hvc_call raises an HVC with the
// caller's r0 and r1. hyp_branch_target, reached in HYP mode through the
// stub's function 1, marks r3 and returns by an exception return.
    .syntax unified
    .arch armv7-a
    .arch_extension virt
    .text
    .arm

    .global hvc_call
    .type hvc_call, %function
hvc_call:
    hvc #0
    mov pc, lr
    .size hvc_call, . - hvc_call

    .global hyp_branch_target
    .type hyp_branch_target, %function
hyp_branch_target:
    mov r3, #0xB1
    eret
    .size hyp_branch_target, . - hyp_branch_target

    .section .note.GNU-stack, "", %progbits
