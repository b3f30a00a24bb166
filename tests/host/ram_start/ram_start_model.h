// The rules by which the boot loader's tree corrects the RAM-start guess,
// written again from their description, apart from boot/ram_start.cpp: the
// fuzz target compares the two. The model reads the tree through the device-
// tree routines it is given (fdt/ or Debian's libfdt) and trusts no value they
// return that does not lie inside the tree.
#pragma once

#include "tests/host/fdt/fdt_api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ram_start_model {

// A range of a memory node in use that counts: a size above 0, below 4 GiB.
struct range {
    uint32_t base;
    uint64_t size;
};

// The tree [blob, blob + size) as the rules read it.
class reading {
  public:
    reading(const fdt_api& fdt, const uint8_t* blob, size_t size)
        : fdt_(fdt), blob_(blob), size_(size) {}

    // The RAM start for this guess, or nothing when the routines handed back a
    // value outside the tree, which the rules cannot be applied to.
    std::optional<uint32_t> ram_start(uint32_t guess);

    // Every range that counts, in the order of the walk (without a guess that
    // ends it early); nothing when a value lay outside the tree.
    std::optional<std::vector<range>> ranges();

  private:
    const fdt_api& fdt_;
    const uint8_t* blob_;
    size_t size_;
    bool outside_ = false;

    struct value {
        const uint8_t* bytes;
        size_t length;
    };
    std::optional<value> property(int node, const char* name);
    bool string_is(int node, const char* name, const char* text);
    uint32_t root_count(const char* name);
    // Walks the ranges in order until visit returns true; false when the walk
    // found no tree to read.
    template <class Visit> bool walk(Visit visit);
};

} // namespace ram_start_model
