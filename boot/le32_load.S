// The payload's size word lies at whatever alignment the read-only data
// leaves, so it is read one byte at a time.
#include "boot/asm.h"

// le32_load_bytewise: r0 = address of a little-endian word at any alignment.
// Out: r0 = the word. Clobbers r1, r2. No stack; any MMU and cache state.
// Runs after the decode too, so it lies above fixup_and_decompress.
function le32_load_bytewise, 20
    ldrb r1, [r0]
    ldrb r2, [r0, #1]
    orr r1, r1, r2, lsl #8
    ldrb r2, [r0, #2]
    orr r1, r1, r2, lsl #16
    ldrb r2, [r0, #3]
    orr r0, r1, r2, lsl #24
    mov pc, lr
endfunction le32_load_bytewise
