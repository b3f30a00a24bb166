// Fields of the program status registers (CPSR, SPSR): processor modes and
// the interrupt masks.
#pragma once

#define PSR_MODE_MASK 0x1F
#define PSR_MODE_USR 0x10
#define PSR_MODE_SVC 0x13
#define PSR_MODE_HYP 0x1A
#define PSR_F 0x40  // FIQ masked
#define PSR_I 0x80  // IRQ masked
#define PSR_A 0x100 // asynchronous aborts masked
