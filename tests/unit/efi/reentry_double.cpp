/*
 * Stores the arguments in a global before the longjmp, because run reads them from there once
 * setjmp returns for the second time.
 */
#include "tests/unit/efi/reentry_double.h"

#include "efi/uefi_entry.h"

#include <cstdlib>

std::jmp_buf* reentry_double::landing = nullptr;
reentry_arguments reentry_double::last = {};

extern "C" void uefi_reentry(uint32_t run_address, uint32_t tree, uint32_t tree_size) {
    reentry_double::last = {run_address, tree, tree_size};
    if (!reentry_double::landing) std::abort(); // the road ran outside reentry_double::run
    std::longjmp(*reentry_double::landing, 1);
}
