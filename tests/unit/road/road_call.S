// road_call(routine, regs): calls an entry-road routine with r0 to r12 taken
// from regs[0..12] and stores its r0 to r12 back there, so that a test can
// give a register protocol's inputs and see every register it changed. The
// routine must return to lr and keep sp, as those routines do.
    .syntax unified
    .text
    .arm
    .global road_call
    .type road_call, %function
road_call:
    push {r4-r11, lr}
    push {r0, r1}
    ldmia r1, {r0-r12}
    adr lr, 1f
    ldr pc, [sp]
1:  push {r12}
    ldr r12, [sp, #8]
    stmia r12, {r0-r11}
    pop {r0}
    str r0, [r12, #48]
    add sp, sp, #8
    pop {r4-r11, pc}
    .size road_call, . - road_call

    .section .note.GNU-stack, "", %progbits
