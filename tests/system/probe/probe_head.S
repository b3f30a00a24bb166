// The probe kernel's entry, at its first byte. It captures the hand-over
// state before any instruction can change it, reads the generic timer as
// early as it can (the boot benchmark counts instructions up to here), takes
// its own stack and calls probe_main.

    .syntax unified
    .arm

    .section .probe.entry, "ax"
    .global probe_start
probe_start:
    mov r4, r0
    mov r5, r1
    mov r6, r2
    mrs r7, cpsr

    // The count of the generic timer, where the processor has one: its
    // main ID register follows the CPUID scheme (architecture field 0xF)
    // and ID_PFR1 lists the timer. Older processors have no ID_PFR1, and
    // user mode reads none of these registers.
    mov r9, #0
    mov r10, #0
    mov r11, #0
    and r0, r7, #0x1F
    cmp r0, #0x10                   // user mode
    beq 1f
    mrc p15, 0, r0, c0, c0, 0       // MIDR
    and r0, r0, #0x000F0000
    cmp r0, #0x000F0000
    bne 1f
    mrc p15, 0, r0, c0, c1, 1       // ID_PFR1
    tst r0, #0x000F0000             // generic timer field
    beq 1f
    mrrc p15, 0, r10, r11, c14      // CNTPCT
    mov r9, #1
1:
    adr r8, probe_start

    ldr r0, .Lstack_top
.Lstack_base:
    add sp, pc, r0
    // The entry record of probe_main.cpp, lowest register first:
    // r0, r1, r2, cpsr, entry address, has_counter, counter low, counter high.
    push {r4-r11}
    mov r0, sp
    bl probe_main
2:  b 2b

.Lstack_top:
    .word probe_stack_top - (.Lstack_base + 8)
