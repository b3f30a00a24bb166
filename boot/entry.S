// The entry road of a start through a boot loader: from the branch at the end
// of the boot header to the hand-over to the decompressed kernel.
//
// State from the first instruction on, in registers:
//   r4  the kernel run address; bit 0 set while the caches are not yet on
//   r7  the architecture number      r8  the device tree address
//   sp  the image's stack, once set  SPSR the boot mode (the CPSR at entry)
// The cache routines and the HYP stub are built to leave these alone.
//
// boot_entry, placement_check, self_relocate and fixup_and_decompress lie in
// this order in one section: boot_entry falls into placement_check, and once
// the decision not to move is taken the kernel may overwrite everything below
// fixup_and_decompress. What still runs after that lies at or above it.
#include "boot/asm.h"
#include "boot/layout.h"
#include "boot/svc_mode.h"

#define SEMIHOSTING_ENTER_SVC 0x17
#define SEMIHOSTING_CALL 0x123456
#define RAM_START_GUESS_MASK 0xF8000000 // the entry code's address rounded down to 128 MiB
#define CACHE_DEFER_SLACK (0x100000 + PAGE_DIR_SIZE)

// boot_entry: from the boot header, in any mode, MMU off; r1 = architecture
// number, r2 = device tree (or other boot data). r0 is not read.
// Out: supervisor mode with IRQ and FIQ masked, SPSR_svc = the CPSR at entry,
// sp = stack top, r4 = kernel run address (bit 0: caches deferred); caches on
// unless deferred. Falls into placement_check.
function boot_entry, 00
    // Until supervisor mode is reached the boot status and the tree stay in
    // r5 and r6: FIQ mode has r8 to r12 of its own.
    mrs r5, cpsr
    bl hyp_stub_setup               // acts only in HYP mode; changes r4 and r7
    mov r7, r1
    mov r6, r2
    tst r5, #3                      // user mode is the only one with both low mode bits clear
    moveq r0, #SEMIHOSTING_ENTER_SVC
    svceq #SEMIHOSTING_CALL         // the semihosting host returns in supervisor mode
    svc_mode_enter r0, r1
    msr spsr_cxsf, r5               // the boot mode, read from the SPSR from here on
    mov r8, r6

    adr r0, boot_entry
    and r0, r0, #RAM_START_GUESS_MASK
    running_address r1, r2, entry_stack_top
    mov sp, r1
    mov r1, r8
    bl ram_start_from_dt
    add r4, r0, #KERNEL_RUN_OFFSET

    // Defer the caches while the page directory, the 16 KiB below r4, could
    // fall on the image: r4 above this code and below the end of .bss
    // + 1 MiB + 16 KiB - 8. (The unit tests take up the road here, since
    // what comes before needs a privileged mode.)
    .global cache_decision
cache_decision:
    ldr r1, entry_cache_defer_distance
    adr r2, placement_check - 8
    add r1, r1, r2
    adr r2, .
    cmp r2, r4
    cmplo r4, r1
    orrlo r4, r4, #1
    blhs caches_enable
endfunction boot_entry

// placement_check: also the restart point in the moved copy. In: r4, r7, r8;
// MMU and caches on, or off while deferred. Out to self_relocate: r0 = payload
// size, r3 = r4 without the flag, r6 = end of the stored image, sp = stack top.
// Clobbers r1, r2 and the flags; nothing is on the stack.
function placement_check
    adr r2, entry_stack_top
    ldr r1, [r2]
    add sp, r2, r1
    ldr r6, [r2, #4]
    add r6, r2, r6
    running_address r0, r1, entry_payload_size
    bl le32_load_bytewise
    bic r3, r4, #1
    // The kernel and the page directory lie above everything the image uses,
    add r1, sp, #ALLOC_AREA_SIZE + PAGE_DIR_SIZE
    cmp r3, r1
    bhs fixup_and_decompress
    // or the kernel ends below all the code that is still to run.
    add r1, r3, r0
    adr r2, fixup_and_decompress
    cmp r1, r2
    bls fixup_and_decompress
endfunction placement_check

// self_relocate: copies the image from placement_check (rounded down to 32)
// to its end above the kernel's end, and restarts at placement_check in the
// copy. D leaves room above the kernel for all the code of the old image
// that still runs during the copy: the loop's end and caches_clean_range with
// its table and flush routines. In: as placement_check leaves them. Keeps r4,
// r7, r8 and the boot mode; every other register is lost, the stack too (the
// copy sets it afresh). MMU and caches as placement_check found them, except
// that caches on whose flat map leaves the copy's code outside its window (a
// kernel near 256 MiB) go off for the move, since outside the window that
// code is not executable: bit 0 of r4 then turns them on again in the copy,
// around the code that runs there.
function self_relocate
    add r0, r3, r0
    ldr r1, relocate_margin_word
    add r0, r0, r1
    bic r5, r0, #0xFF               // D, kept by the cache routines
    tst r4, #1
    bne 1f
    sub r0, r3, #PAGE_DIR_SIZE
    mov r0, r0, lsr #CACHE_WINDOW_ALIGN_SHIFT
    mov r0, r0, lsl #CACHE_WINDOW_ALIGN_SHIFT // the window's start, below D
    running_address r1, r2, relocate_code_end
    adr r2, placement_check
    bic r2, r2, #31
    sub r1, r1, r2
    add r1, r1, r5                  // the end of the copy's code
    sub r1, r1, r0
    cmp r1, #CACHE_WINDOW_SIZE
    bls 1f
    // Nothing has been written through the caches since they went on: the
    // clean only drops what they hold of the image.
    adr r0, placement_check
    mov r1, r6
    bl caches_clean_range
    bl caches_disable
    orr r4, r4, #1
1:  mov r10, r5
    adr r11, placement_check
    bic r11, r11, #31               // S
    mrs r0, spsr
    and r0, r0, #PSR_MODE_MASK
    cmp r0, #PSR_MODE_HYP
    bne 1f
    // The HYP vectors must stay reachable once the kernel overwrites the old image.
    running_address r0, r1, relocate_hyp_stub_table
    sub r0, r0, r11
    add r0, r0, r10
    bl hyp_vectors_replace
1:  sub r9, r6, r11
    add r9, r9, #31
    bic r9, r9, #31                 // length, in whole blocks of 32 bytes
    add r10, r10, r9
    add r9, r11, r9
    // From the top down: the copy lies above the source and may overlap it.
2:  ldmdb r9!, {r0-r3, r5, r6, r12, lr}
    stmdb r10!, {r0-r3, r5, r6, r12, lr}
    cmp r9, r11
    bhi 2b
    sub r5, r10, r11                // offset of the copy
    mov r0, r10
    running_address r1, r2, entry_stack_top
    add r1, r1, r5                  // the copy, its .bss and its stack
    bl caches_clean_range
    adr r0, placement_check
    add pc, r0, r5
relocate_hyp_stub_table:
    self_relative hyp_stub_table
relocate_code_end:
    self_relative code_end
relocate_margin_word:
    .word relocate_margin           // from the link: see the linker script
endfunction self_relocate

// fixup_and_decompress: from placement_check or uefi_reentry, with r4, r7,
// r8, sp = stack top and the boot mode in the SPSR; the caches on, or off with
// bit 0 of r4 set. Adjusts the global offset table, clears .bss, turns the
// caches on if they were deferred, decodes the kernel on the stack, turns the
// MMU and data cache off and hands over. Never returns.
function fixup_and_decompress
    adr r0, entry_constants
    ldmia r0, {r1, r2, r3, r9, r10} // own link address, .bss and table bounds
    subs r1, r0, r1                 // the load offset
    beq 2f
    add r2, r2, r1
    add r3, r3, r1
    add r9, r9, r1
    add r10, r10, r1
1:  cmp r9, r10
    ldrlo r11, [r9]
    addlo r11, r11, r1
    strlo r11, [r9], #4
    blo 1b
2:  mov r9, #0
    mov r10, #0
    mov r11, #0
    mov r12, #0
    // Whole rounds of 16 bytes: the last may clear up to 12 bytes of the
    // stack's unused bottom, which follows .bss.
3:  cmp r2, r3
    stmialo r2!, {r9-r12}
    blo 3b
    tst r4, #1
    bicne r4, r4, #1
    blne caches_enable

    running_address r1, r0, entry_stack_top
    add r2, r1, #ALLOC_AREA_SIZE
    mov r0, r4
    mov r3, r7
    bl decompress_payload           // returns only on success

    running_address r0, r1, entry_payload_size
    bl le32_load_bytewise
    add r1, r4, r0
    mov r0, r4
    bl caches_clean_range
    bl caches_disable
    .global fixup_mmu_off
fixup_mmu_off:                      // from here on the MMU is off: see uefi_reentry
    mrs r0, spsr
    and r0, r0, #PSR_MODE_MASK
    cmp r0, #PSR_MODE_HYP
    bne kernel_jump
    // Started in HYP mode: the last HVC enters the kernel through the
    // hand-over vectors. In HYP mode already, the HVC inside
    // hyp_vectors_replace goes there and does not return.
    running_address r0, r1, fixup_handover_vectors
    bl hyp_vectors_replace
    armv7_code
    hvc #0
    armv5_code
4:  b 4b
fixup_handover_vectors:
    self_relative handover_vectors

// Link-time values that the road reads before the global offset table is usable.
entry_constants:
    .word entry_constants           // 0: its running address minus this is the load offset
    .word bss_start                 // 1-4: link-time addresses
    .word bss_end
    .word global_offset_table
    .word global_offset_table_end
entry_stack_top:
    self_relative stack_top         // 5: from this word
    .word image_end - entry_stack_top // 6: end of the stored image, from word 5
entry_cache_defer_distance:         // 7: added to the address 8 bytes below placement_check
    .word bss_end - placement_check + CACHE_DEFER_SLACK
entry_payload_size:
    self_relative payload_size      // 8: from this word
endfunction fixup_and_decompress
