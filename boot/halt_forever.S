// Written in assembly so that no compiler may treat the loop as finite.
    .section .text.halt_forever, "ax"
    .arm
    .global halt_forever
    .type halt_forever, %function
halt_forever:
    b halt_forever
    .size halt_forever, . - halt_forever

    // No executable stack wanted where this is linked into a Linux test program.
    .section .note.GNU-stack, "", %progbits
