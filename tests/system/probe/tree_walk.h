// The probe's own reader of a flattened device tree. It checks the header and
// walks the whole structure block once, and collects what the report shows:
// the memory nodes' ranges, "/chosen/bootargs" and the initial RAM disk's
// bounds. It shares no code with the image's tree routines, whose result it
// witnesses.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace probe {

constexpr uint32_t FDT_MAGIC = 0xD00DFEED;
constexpr size_t max_memory_ranges = 8;

struct memory_range {
    uint64_t base;
    uint64_t size;
};

// A "/chosen" value of a fixed length, big-endian in the tree.
struct chosen_value {
    bool present = false;
    uint64_t value = 0;
};

struct tree_facts {
    uint32_t total_size = 0;
    uint32_t reservations = 0; // entries of the memory-reservation block
    // Every range of the memory nodes is counted; the first max_memory_ranges are kept.
    size_t memory_count = 0;
    memory_range memory[max_memory_ranges] = {};
    const char* bootargs = nullptr; // null when "/chosen" has no "bootargs"
    size_t bootargs_length = 0;     // up to the first zero byte
    bool has_initrd = false;
    uint64_t initrd_start = 0;
    uint64_t initrd_end = 0;
    const char* model = nullptr; // the root's "model", null when it has none
    size_t model_length = 0;
    // What the UEFI stub writes into "/chosen" for the kernel.
    chosen_value uefi_system_table; // 8 bytes
    chosen_value uefi_mmap_start;   // 8 bytes
    chosen_value uefi_mmap_size;    // 4 bytes each from here on
    chosen_value uefi_mmap_desc_size;
    chosen_value uefi_mmap_desc_ver;
    // The first "reg" range of the PCIe host bridge with its configuration
    // space window (compatible "pci-host-ecam-generic").
    bool has_ecam = false;
    uint64_t ecam_base = 0;
    uint64_t ecam_size = 0;
};

inline uint32_t read_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads the tree at blob, whose first word is FDT_MAGIC. Returns null when
// the tree is valid and facts are filled in; otherwise what is wrong with it.
const char* read_device_tree(const uint8_t* blob, tree_facts& facts);

} // namespace probe
