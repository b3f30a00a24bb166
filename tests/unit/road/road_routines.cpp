/*
 * Names the routine behind a code address by scanning a table of entry points for the highest
 * start that is not above the address.
 */
#include "tests/unit/road/road_routines.h"

namespace {

struct named {
    const char* name;
    void (*code)();
};

// The order of the entries does not matter, because the lookup compares addresses and scans the
// whole table. A routine left out would have its addresses credited to the nearest listed one
// below.
const named routines[] = {
    {"cpu_cache_dispatch", cpu_cache_dispatch},
    {"caches_enable", caches_enable},
    {"caches_disable", caches_disable},
    {"caches_clean_range", caches_clean_range},
    {"identity_map_build", identity_map_build},
    {"mmu_turn_on", mmu_turn_on},
    {"v4_enable", v4_enable},
    {"v6_enable", v6_enable},
    {"v7_enable", v7_enable},
    {"fa526_enable", fa526_enable},
    {"mpu3_enable", mpu3_enable},
    {"mpu4_enable", mpu4_enable},
    {"v4_disable", v4_disable},
    {"v7_disable", v7_disable},
    {"mpu3_disable", mpu3_disable},
    {"mpu4_disable", mpu4_disable},
    {"v3_flush", v3_flush},
    {"v4_flush", v4_flush},
    {"v5tej_flush", v5tej_flush},
    {"v6_flush", v6_flush},
    {"v7_flush", v7_flush},
    {"fa526_flush", fa526_flush},
    {"mpu4_flush", mpu4_flush},
};

} // namespace

std::string road_routine_at(uint32_t pc) {
    const named* best = nullptr;
    for (const named& r : routines) {
        uint32_t start = reinterpret_cast<uintptr_t>(r.code);
        if (start <= pc && (!best || start > reinterpret_cast<uintptr_t>(best->code))) best = &r;
    }
    // Ends of routines are unknown here, so an address far past the last start still gets that
    // routine's name; "?" means pc is below every start.
    return best ? best->name : "?";
}
