// Room for the page directory that the MMU enables write in the 16 KiB below
// the run address they are given, filled with a pattern that shows writes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

struct directory_room {
    uint8_t* block = static_cast<uint8_t*>(std::aligned_alloc(0x4000, 0x8000));
    directory_room() { std::memset(block, 0xA5, 0x8000); }
    ~directory_room() { std::free(block); }
    directory_room(const directory_room&) = delete;
    uint32_t run_address() const { return reinterpret_cast<uintptr_t>(block) + 0x8000; }
    uint32_t directory() const { return reinterpret_cast<uintptr_t>(block) + 0x4000; }
    bool untouched() const {
        for (int i = 0; i < 0x8000; ++i)
            if (block[i] != 0xA5) return false;
        return true;
    }
};
