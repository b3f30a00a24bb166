// Memory at a fixed address of the test's address space, where a case needs
// the road's code or data to lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

struct fixed_mapping {
    void* at;
    size_t size;
    fixed_mapping(uint32_t address, size_t bytes, int protection)
        : at(mmap(reinterpret_cast<void*>(address), bytes, protection,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)),
          size(bytes) {}
    ~fixed_mapping() {
        if (at != MAP_FAILED) munmap(at, size);
    }
    fixed_mapping(const fixed_mapping&) = delete;
    bool ok(uint32_t address) const { return at == reinterpret_cast<void*>(address); }
};
