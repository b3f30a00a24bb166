// area_alloc and area_free for programs that run the XZ decoder outside the
// image: every block comes from malloc at its exact size (so that the address
// sanitizer sees any access past it), and every call is recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct recording_hooks {
    std::vector<int32_t> sizes; // size of every block handed out, in order
    int releases = 0;           // calls of area_free
    int live = 0;               // blocks handed out and not yet released
    int fail_after = -1;        // when >= 0: requests after this many succeed return null

    size_t total() const;
    void clear() { *this = recording_hooks(); }
};

extern recording_hooks hooks;
