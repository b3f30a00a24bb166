// The system registers and operations of coprocessor 15 that the image uses,
// each as (opc1, CRn, CRm, opc2), written once for assembly and C++.
//   assembly (boot/asm.h):  cp15_read r0, CP15_SCTLR    cp15_write r0, CP15_TLBIALL, ne
//   C++:                    uint32_t v = cp15_read(CP15_SCTLR);  cp15_write(CP15_SCTLR, v);
// Operations that take no value still name a register; write 0 to them.
#pragma once

// Identification
#define CP15_MIDR 0, 0, 0, 0
#define CP15_CTR 0, 0, 0, 1 // reads as MIDR where the processor has no cache type register
#define CP15_MPIDR 0, 0, 0, 5
#define CP15_ID_PFR1 0, 0, 1, 1
#define CP15_ID_MMFR0 0, 0, 1, 4
#define CP15_ID_MMFR1 0, 0, 1, 5
#define CP15_ID_ISAR4 0, 0, 2, 4

// System control and the flat map
#define CP15_SCTLR 0, 1, 0, 0
#define CP15_TTBR0 0, 2, 0, 0
#define CP15_TTBCR 0, 2, 0, 2
#define CP15_DACR 0, 3, 0, 0

// Protection unit (processors without an MMU): one bit or field per region
#define CP15_PMSA_DATA_CACHEABLE 0, 2, 0, 0 // data or unified
#define CP15_PMSA_INSN_CACHEABLE 0, 2, 0, 1
#define CP15_PMSA_WRITE_BUFFER 0, 3, 0, 0
#define CP15_PMSA_DATA_ACCESS 0, 5, 0, 0 // data or unified
#define CP15_PMSA_INSN_ACCESS 0, 5, 0, 1
#define CP15_PMSA_DATA_REGION7 0, 6, 7, 0 // data or unified
#define CP15_PMSA_INSN_REGION7 0, 6, 7, 1

// Cache, barrier, branch-predictor and TLB operations
#define CP15_CACHE_INVALIDATE_V3 0, 7, 0, 0      // whole cache, ARMv3
#define CP15_ICIALLU 0, 7, 5, 0                  // whole instruction cache
#define CP15_ISB 0, 7, 5, 4                      // flush the prefetch buffer
#define CP15_BPIALL 0, 7, 5, 6                   // whole branch predictor
#define CP15_DCACHE_INVALIDATE 0, 7, 6, 0        // whole data cache
#define CP15_CACHES_INVALIDATE 0, 7, 7, 0        // both whole caches
#define CP15_DSB 0, 7, 10, 4                     // drain the write buffer
#define CP15_DCACHE_CLEAN_INVALIDATE 0, 7, 14, 0 // whole data cache
#define CP15_DCCIMVAC 0, 7, 14, 1                // one line by address, to the point of coherency
#define CP15_DCACHE_CLEAN_INVALIDATE_INDEX 0, 7, 14, 2 // index in 31:26, segment in 7:5
#define CP15_DCACHE_TEST_CLEAN_INVALIDATE 0, 7, 14, 3  // read into the flags: Z once clean
#define CP15_UCACHE_CLEAN_INVALIDATE 0, 7, 15, 0       // whole unified cache
#define CP15_TLBIALL 0, 8, 7, 0

// HYP mode
#define CP15_VPIDR 4, 0, 0, 0
#define CP15_VMPIDR 4, 0, 0, 5
#define CP15_HSCTLR 4, 1, 0, 0
#define CP15_HCR 4, 1, 1, 0
#define CP15_HDCR 4, 1, 1, 1
#define CP15_HCPTR 4, 1, 1, 2
#define CP15_HSTR 4, 1, 1, 3
#define CP15_HVBAR 4, 12, 0, 0
#define CP15_ICC_HSRE 4, 12, 9, 5
#define CP15_ICH_HCR 4, 12, 11, 0

// Bits of SCTLR (and of HSCTLR where they exist there)
#define SCTLR_M 0x1         // MMU or protection unit
#define SCTLR_A 0x2         // alignment fault checking
#define SCTLR_C 0x4         // data or unified cache
#define SCTLR_W 0x8         // write buffer
#define SCTLR_SBO 0x30      // bits 4 and 5: should be one before ARMv6
#define SCTLR_CP15BEN 0x20  // CP15 barrier operations enabled (ARMv7)
#define SCTLR_ITD_SED 0x180 // ARMv8 IT and SETEND disables
#define SCTLR_I 0x1000      // instruction cache
#define SCTLR_RR 0x4000     // round-robin replacement
#define SCTLR_WXN_UWXN 0x180000
#define SCTLR_U 0x400000     // unaligned access model
#define SCTLR_TRE 0x10000000 // TEX remap
#define HSCTLR_TE 0x40000000 // exceptions taken to HYP mode in Thumb state

#ifndef __ASSEMBLER__
#include <stdint.h>

// Variadic, so that a register name expanded early (inside another macro's
// arguments) works as well as one expanded here.
#define cp15_read(...) cp15_read_(__VA_ARGS__)
#define cp15_write(...) cp15_write_(__VA_ARGS__)
#define cp15_read_(opc1, crn, crm, opc2)                                                           \
    ({                                                                                             \
        uint32_t cp15_value_;                                                                      \
        asm volatile("mrc p15, " #opc1 ", %0, c" #crn ", c" #crm ", " #opc2 : "=r"(cp15_value_));  \
        cp15_value_;                                                                               \
    })
#define cp15_write_(opc1, crn, crm, opc2, value)                                                   \
    asm volatile("mcr p15, " #opc1 ", %0, c" #crn ", c" #crm ", " #opc2 ::"r"(uint32_t(value))     \
                 : "memory")
#endif
