// The PE32 header that lets UEFI firmware load the image as an EFI
// application: two sections whose virtual addresses equal their file
// offsets, no base relocations, and the computed sizes from the link.
#include "boot/layout.h"

#define IMAGE_FILE_MACHINE_ARMNT 0x01C2
// executable image, line numbers stripped, 32-bit machine, debug information stripped
#define PE_CHARACTERISTICS 0x0306
#define PE32_MAGIC 0x010B
#define EFI_APPLICATION 10
#define DATA_DIRECTORIES 6
#define TEXT_FLAGS 0x60000020   // code, execute, read
#define DATA_FLAGS 0xC0000040   // initialised data, read, write

    .section .head.pe_header, "a"
    .global pe_signature
pe_signature:
    .ascii "PE\0\0"
    // file header
    .short IMAGE_FILE_MACHINE_ARMNT
    .short 2                    // NumberOfSections
    .word 0                     // TimeDateStamp
    .word 0, 0                  // PointerToSymbolTable, NumberOfSymbols
    .short pe_optional_end - pe_optional_header
    .short PE_CHARACTERISTICS
pe_optional_header:
    .short PE32_MAGIC
    .byte 2, 20                 // linker version
    .word pe_text_size          // SizeOfCode
    .word pe_data_vsize         // SizeOfInitializedData
    .word 0                     // SizeOfUninitializedData
    .word uefi_entry            // AddressOfEntryPoint
    .word HEADERS_SIZE          // BaseOfCode
    .word data_start            // BaseOfData
    .word 0                     // ImageBase
    .word SECTION_ALIGNMENT
    .word FILE_ALIGNMENT
    .short 0, 0                 // operating-system version
    .short 1, 0                 // image version
    .short 0, 0                 // subsystem version
    .word 0                     // Win32VersionValue
    .word pe_image_size         // SizeOfImage
    .word HEADERS_SIZE          // SizeOfHeaders
    .word 0                     // CheckSum
    .short EFI_APPLICATION
    .short 0                    // DllCharacteristics
    .word 0, 0, 0, 0            // stack and heap reserve and commit
    .word 0                     // LoaderFlags
    .word DATA_DIRECTORIES
    .rept DATA_DIRECTORIES
    .word 0, 0                  // no exports, imports, resources, exceptions, certificates, relocations
    .endr
pe_optional_end:

    // section headers
    .ascii ".text\0\0\0"
    .word pe_text_size          // VirtualSize
    .word HEADERS_SIZE          // VirtualAddress
    .word pe_text_size          // SizeOfRawData
    .word HEADERS_SIZE          // PointerToRawData
    .word 0, 0                  // relocations, line numbers
    .short 0, 0
    .word TEXT_FLAGS

    .ascii ".data\0\0\0"
    .word pe_data_vsize
    .word data_start
    .word pe_data_rawsize
    .word data_start
    .word 0, 0
    .short 0, 0
    .word DATA_FLAGS

    // fill up to the code: two no-ops, then the zeros of the link
    .word 0xE320F000, 0xE320F000
