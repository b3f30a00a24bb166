// The final UEFI memory map that the stub names in "/chosen": its layout, its
// descriptors, and the virtual addresses that the runtime descriptors carry.
#pragma once

#include <stdint.h>

#include "tests/system/probe/failure_list.h"
#include "tests/system/probe/report.h"

namespace probe {

enum : uint32_t {
    EFI_LOADER_DATA = 2,
};

struct memory_descriptor {
    uint32_t type;
    uint64_t physical_start;
    uint64_t virtual_start;
    uint64_t pages;
    uint64_t attribute;
    uint64_t physical_end() const { return physical_start + pages * 4096; }
    bool runtime() const { return attribute >> 63; }
};

class memory_map {
  public:
    // Checks the layout and every descriptor, reports them and how the runtime
    // descriptors are mapped. False when the map cannot be read at all.
    bool check(uint64_t start, uint64_t size, uint64_t descriptor_size, uint64_t version,
               report& out, failure_list& failed);

    uint32_t count() const { return count_; }
    memory_descriptor descriptor(uint32_t i) const;

    // Whether [start, end) lies in descriptors of the type that follow one
    // another without a gap.
    bool covered(uint64_t start, uint64_t end, uint32_t type) const;

    // The physical address of a pointer that the firmware may have converted
    // to a virtual one: inside the virtual range of a runtime descriptor it is
    // translated, any other address is physical already.
    uint64_t physical(uint64_t address) const;

  private:
    const char* check_descriptors() const;
    const char* runtime_mapping(report& out) const;

    const uint8_t* base_ = nullptr;
    uint32_t descriptor_size_ = 0;
    uint32_t count_ = 0;
};

} // namespace probe
