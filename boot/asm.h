// Macros for the image's assembly. Every routine stands between function and
// endfunction. The routines of the entry road go to sections .text.road.<key>_<name>,
// which the linker script lays out first and in the order of their names:
// `function name, key` starts such a section, `function name` continues the
// current one, for routines that must follow each other directly. The
// routine starts at a multiple of 2^align bytes.
#pragma once

#include "boot/cp15.h"
#include "boot/psr.h"

    .syntax unified

.macro function name, key, align=2
  .ifnb \key
    .section .text.road.\key\()_\name, "ax", %progbits
    .arm
  .endif
    .p2align \align
    .global \name
    .type \name, %function
\name:
.endm

.macro endfunction name
    .size \name, . - \name
.endm

// mrc or mcr of one register named by cp15.h, with an optional condition.
.macro cp15_read rt, opc1, crn, crm, opc2, cond
    mrc\cond p15, \opc1, \rt, c\crn, c\crm, \opc2
.endm
.macro cp15_write rt, opc1, crn, crm, opc2, cond
    mcr\cond p15, \opc1, \rt, c\crn, c\crm, \opc2
.endm

// The image is assembled for ARMv5TE. Code that runs only on processors
// with the virtualization extensions (HYP mode) or only on ARMv7 stands
// between armv7_code and armv5_code, so that nothing else can use their
// instructions by mistake.
.macro armv7_code
    .arch armv7-a
    .arch_extension virt
.endm
.macro armv5_code
    .arch armv5te
.endm
// The same instructions wherever this is assembled (a unit test's ARMv7 build too).
    armv5_code

// Self-relative words, and the running address they name: reg = address of the
// word + the word. Position independent, like every address the road computes.
.macro self_relative sym
    .word \sym - .
.endm
.macro running_address reg, scratch, word
    adr \reg, \word
    ldr \scratch, [\reg]
    add \reg, \reg, \scratch
.endm

// Linked into a Linux test program, the code asks for no executable stack.
    .section .note.GNU-stack, "", %progbits
