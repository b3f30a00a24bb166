// Stands in for the entry road until it is built: stops where it starts.
    .section .text.road.00_boot_entry, "ax"
    .arm
    .global boot_entry
boot_entry:
    b boot_entry
