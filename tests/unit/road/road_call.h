// Calls entry-road routines, which keep their state in registers, from C++.
#pragma once

#include <array>
#include <cstdint>

using road_registers = std::array<uint32_t, 13>; // r0 to r12

extern "C" void road_call(void (*routine)(), road_registers* regs);

// Distinct values in every register, so that a change shows.
inline road_registers road_sentinels() {
    road_registers r;
    for (unsigned i = 0; i < r.size(); ++i)
        r[i] = 0x5E000000u + i * 0x01010101u;
    return r;
}

// The registers that differ between two sets, as a bit mask (bit n: rn).
inline uint32_t road_changed(const road_registers& before, const road_registers& after) {
    uint32_t mask = 0;
    for (unsigned i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) mask |= 1u << i;
    return mask;
}
