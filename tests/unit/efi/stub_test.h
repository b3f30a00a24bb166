// What the stub's unit tests share: the stub's globals, and a fixture that runs the stub against
// a fresh fake firmware with every global at its value at load.
#pragma once

#include "efi/framebuffer_option.h"
#include "efi/shared_state.h"
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct stub_globals {
    EFI_SYSTEM_TABLE* system_table;
    uint8_t flat_runtime_map;
    uint64_t runtime_virtual_base;
    int32_t log_level;
    uint8_t nokaslr, efi_spare, noinitrd, nochunk, novamap, disable_pci_dma;
    framebuffer_settings framebuffer;
};

stub_globals read_stub_globals();
void write_stub_globals(const stub_globals& g);

// The globals as the program started, before any test changed them.
extern const stub_globals globals_at_load;

class stub_test : public ::testing::Test {
  protected:
    stub_test() {
        write_stub_globals(globals_at_load);
        system_table = fw.system_table();
    }
    ~stub_test() override { write_stub_globals(globals_at_load); }

    fake::firmware fw;
};

// Bytes of a string literal, embedded NULs included.
template <size_t N> std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Bytes that differ from their neighbours and from another seed's, to show where each one landed.
inline std::vector<uint8_t> patterned_bytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>((i * 131 + seed * 37 + (i >> 8)) ^ seed);
    return out;
}
