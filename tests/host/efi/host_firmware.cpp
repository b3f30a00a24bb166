/*
 * Imitates a few firmware services with heap blocks and a recorded console. table() wires the
 * static functions into one system table; they share the globals, which a caller sets before a run
 * and inspects after it.
 */
#include "tests/host/efi/host_firmware.h"

#include <cstdlib>

namespace host_firmware {

std::map<void*, UINTN> pool_sizes;
int allocations_left = -1;
bool keep_console = false;
std::vector<std::u16string> console_texts;

namespace {

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
    if (allocations_left == 0) return EFI_OUT_OF_RESOURCES;
    if (allocations_left > 0) --allocations_left;
    *buffer = std::malloc(size ? size : 1);
    pool_sizes[*buffer] = size;
    return EFI_SUCCESS;
}

EFI_STATUS free_pool(void* buffer) {
    // erase returns 0 for a pointer not in the map, so a second free is refused before std::free
    // sees it.
    if (!pool_sizes.erase(buffer)) return EFI_INVALID_PARAMETER;
    std::free(buffer);
    return EFI_SUCCESS;
}

EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
    // Copied even when it is not kept, so the text is read up to its terminator either way.
    std::u16string whole(text); // the text must be terminated
    if (keep_console) console_texts.push_back(whole);
    return EFI_SUCCESS;
}

} // namespace

EFI_SYSTEM_TABLE* table() {
    // Built once, on the first call; members not set here stay zero, so other services are null
    // pointers.
    static EFI_BOOT_SERVICES boot_services = [] {
        EFI_BOOT_SERVICES bs = {};
        bs.AllocatePool = allocate_pool;
        bs.FreePool = free_pool;
        return bs;
    }();
    static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out = [] {
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out = {};
        out.OutputString = output_string;
        return out;
    }();
    static EFI_SYSTEM_TABLE st = [] {
        EFI_SYSTEM_TABLE t = {};
        t.BootServices = &boot_services;
        t.ConOut = &con_out;
        return t;
    }();
    return &st;
}

} // namespace host_firmware
