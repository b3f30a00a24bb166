#include "tests/system/probe/uefi_memory_map.h"

#include "tests/system/probe/memory_bytes.h"

namespace probe {
namespace {

// Where the stub packs the runtime regions' virtual addresses.
constexpr uint64_t runtime_virtual_base = 0x20000000;
constexpr uint64_t block_64k = 0x10000;
constexpr uint64_t block_2m = 0x200000;

// A bound far above any firmware's map, so that a damaged size is not walked.
constexpr uint64_t max_map_size = 1u << 20;

uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

bool valid_type(uint32_t type) {
    // The memory types that UEFI defines, and the firmware's and the
    // operating system's own ranges.
    return type <= 15 || type >= 0x70000000;
}

} // namespace

memory_descriptor memory_map::descriptor(uint32_t i) const {
    const uint8_t* p = base_ + i * descriptor_size_;
    return {read_le32(p), read_le64(p + 8), read_le64(p + 16), read_le64(p + 24),
            read_le64(p + 32)};
}

bool memory_map::check(uint64_t start, uint64_t size, uint64_t descriptor_size, uint64_t version,
                       report& out, failure_list& failed) {
    out.field("uefi_mmap_start", start);
    out.field("uefi_mmap_size", size);
    out.field("uefi_mmap_desc_size", descriptor_size);
    out.field("uefi_mmap_desc_ver", version);
    // The probe has no division routine: the count by repeated subtraction.
    uint32_t count = 0;
    uint64_t rest = size;
    bool layout = descriptor_size >= 40 && descriptor_size <= 1024 && descriptor_size % 8 == 0 &&
                  version == 1 && size != 0 && size <= max_map_size && start % 8 == 0 &&
                  start + size <= 0x100000000;
    for (; layout && rest >= descriptor_size; rest -= descriptor_size)
        ++count;
    if (!layout || rest != 0) {
        out.field("uefi_mmap_error", "layout");
        failed.add("memory map");
        return false;
    }
    base_ = at_address(start);
    descriptor_size_ = uint32_t(descriptor_size);
    count_ = count;
    out.field("uefi_mmap_descriptors", count_);

    const char* wrong = check_descriptors();
    if (!wrong && !covered(start, start + size, EFI_LOADER_DATA)) wrong = "not in loader data";
    if (wrong) {
        out.field("uefi_mmap_error", wrong);
        failed.add("memory map");
    }
    if (const char* wrong_runtime = runtime_mapping(out)) {
        out.field("uefi_runtime_error", wrong_runtime);
        failed.add("runtime map");
    }
    return true;
}

const char* memory_map::check_descriptors() const {
    for (uint32_t i = 0; i < count_; ++i) {
        memory_descriptor d = descriptor(i);
        if (!valid_type(d.type)) return "descriptor type";
        if (d.physical_start % 4096 || d.pages == 0 || d.pages > (1ull << 40))
            return "descriptor range";
        for (uint32_t j = 0; j < i; ++j) {
            memory_descriptor e = descriptor(j);
            if (d.physical_start < e.physical_end() && e.physical_start < d.physical_end())
                return "descriptors overlap";
        }
    }
    return nullptr;
}

// The runtime descriptors carry their physical addresses (no virtual map, or a
// flat one), or the virtual addresses that packing them upward from
// runtime_virtual_base in map order gives: each block starts at the next
// 64 KiB boundary (2 MiB for a 2 MiB aligned region of at least 2 MiB) and
// keeps the region's offset into its 64 KiB.
const char* memory_map::runtime_mapping(report& out) const {
    uint32_t runtime = 0;
    bool physical = true, packed = true;
    uint64_t cursor = runtime_virtual_base;
    for (uint32_t i = 0; i < count_; ++i) {
        memory_descriptor d = descriptor(i);
        if (!d.runtime()) continue;
        ++runtime;
        uint64_t offset = d.physical_start & (block_64k - 1);
        uint64_t span = offset + d.pages * 4096;
        bool large = d.physical_start % block_2m == 0 && span >= block_2m;
        uint64_t block = align_up(cursor, large ? block_2m : block_64k);
        if (d.virtual_start != block + offset) packed = false;
        if (d.virtual_start != d.physical_start) physical = false;
        cursor = block + span;
    }
    out.field("uefi_runtime_descriptors", runtime);
    if (runtime == 0) return nullptr;
    if (physical) {
        out.field("uefi_runtime_map", "physical");
        return nullptr;
    }
    if (packed) {
        out.field("uefi_runtime_map", "packed");
        return nullptr;
    }
    return "virtual addresses";
}

bool memory_map::covered(uint64_t start, uint64_t end, uint32_t type) const {
    // Each round moves start to the end of the descriptor that holds it.
    while (start < end) {
        bool found = false;
        for (uint32_t i = 0; i < count_ && !found; ++i) {
            memory_descriptor d = descriptor(i);
            if (d.type == type && d.physical_start <= start && start < d.physical_end()) {
                start = d.physical_end();
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

uint64_t memory_map::physical(uint64_t address) const {
    for (uint32_t i = 0; i < count_; ++i) {
        memory_descriptor d = descriptor(i);
        if (d.runtime() && d.virtual_start != d.physical_start && d.virtual_start <= address &&
            address < d.virtual_start + d.pages * 4096)
            return d.physical_start + (address - d.virtual_start);
    }
    return address;
}

} // namespace probe
