// The command line from the image's UTF-16 load options, and the options the stub honours.
#pragma once

#include "efi/uefi_types.h"

// The load options as NUL-terminated UTF-8 in a new EfiLoaderData pool buffer, ending before
// the first NUL or line feed and cut to at most 1023 bytes at the last white space outside double
// quotes. size_out receives the buffer's size. Null when the allocation fails.
char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* size_out);

// Sets the option globals from the first 1023 bytes of the command line (which stays unchanged).
// Returns 0, or the status of a failed allocation of the private copy.
EFI_STATUS parse_boot_options(const char* command_line);

// Cuts the argument at args in place into its name and value (null without "="), removing the
// double quotes around a quoted argument or value; returns the next argument.
char* split_next_argument(char* args, char** name, char** value);

char* skip_white_space(char* text);

// 1 when one comma-separated item of the list equals the word, else 0.
int option_list_contains(const char* list, const char* word);

// The hook through which the load options could be changed before they are searched for file
// options; it leaves both unchanged.
void adjust_load_options(const CHAR16** options, uint32_t* size);

uint8_t efi_spare_flag_clear();
