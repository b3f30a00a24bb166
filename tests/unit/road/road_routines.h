// The entry road's cache routines as the tests see them: symbols to call
// through road_call(), and the name of the routine that holds an address.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
void caches_enable();
void caches_disable();
void caches_clean_range();
void cpu_cache_dispatch();
void identity_map_build();
void mmu_turn_on();
void v4_enable();
void v6_enable();
void v7_enable();
void fa526_enable();
void mpu3_enable();
void mpu4_enable();
void v4_disable();
void v7_disable();
void mpu3_disable();
void mpu4_disable();
void v3_flush();
void v4_flush();
void v5tej_flush();
void v6_flush();
void v7_flush();
void fa526_flush();
void mpu4_flush();
}

// The routine whose code holds pc: the nearest routine symbol at or below it.
std::string road_routine_at(uint32_t pc);

// Registers each operation may change (bit n: rn), besides the flags.
constexpr uint32_t enable_may_change = 0x1E4F;  // r0-r3, r6, r9-r12
constexpr uint32_t disable_may_change = 0x120F; // r0-r3, r9, r12
constexpr uint32_t clean_may_change = 0x1E0F;   // r0-r3, r9-r12
