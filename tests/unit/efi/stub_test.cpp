/*
 * Copies the stub's globals into a snapshot and back; globals_at_load takes its copy during static
 * initialization, before a test runs.
 */
#include "tests/unit/efi/stub_test.h"

stub_globals read_stub_globals() {
    // Values are matched to members by position, so this order has to follow stub_globals; two
    // swapped uint8_t values would still compile.
    return {system_table, flat_runtime_map,    runtime_virtual_base, log_level,
            opt_nokaslr,  opt_efi_spare,       opt_noinitrd,         opt_nochunk,
            opt_novamap,  opt_disable_pci_dma, framebuffer_request};
}

void write_stub_globals(const stub_globals& g) {
    system_table = g.system_table;
    flat_runtime_map = g.flat_runtime_map;
    runtime_virtual_base = g.runtime_virtual_base;
    log_level = g.log_level;
    opt_nokaslr = g.nokaslr;
    opt_efi_spare = g.efi_spare;
    opt_noinitrd = g.noinitrd;
    opt_nochunk = g.nochunk;
    opt_novamap = g.novamap;
    opt_disable_pci_dma = g.disable_pci_dma;
    framebuffer_request = g.framebuffer;
}

const stub_globals globals_at_load = read_stub_globals();
