/*
 * Drops the character it is given, so put_text and halt_with_message show nothing.
 */
#include "boot/halt.h"

extern "C" void put_char(char) {}
