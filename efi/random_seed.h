// The random seed handed to the kernel: fresh bytes from the firmware's RNG protocol, followed by
// the seed of an earlier boot stage, in a configuration table.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xE43176D7, 0xB6E8, 0x4827, {0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61}};
constexpr EFI_GUID QUARN_RANDOM_SEED_TABLE_GUID = {
    0x1CE1E5BC, 0x7CEB, 0x42F2, {0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B}};

struct EFI_RNG_PROTOCOL {
    void* GetInfo;
    // A null algorithm asks for the firmware's default one.
    EFI_STATUS(*GetRNG)
    (EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length, uint8_t* value);
};
UEFI_OFFSET(EFI_RNG_PROTOCOL, GetRNG, 4);

// The configuration table: count seed bytes follow the count.
struct random_seed_record {
    uint32_t count;
    uint8_t seed[];
};
UEFI_OFFSET(random_seed_record, count, 0);
UEFI_OFFSET(random_seed_record, seed, 4);
UEFI_SIZE(random_seed_record, 4);

constexpr uint32_t RANDOM_SEED_FRESH_SIZE = 32;
// An earlier seed longer than this is not taken over.
constexpr uint32_t RANDOM_SEED_EARLIER_MAX = 512;

// Installs a new seed table, taking over an earlier table's seed; the earlier record is then wiped
// and freed. Warns about its own failures, which leave the tables as they were.
EFI_STATUS install_random_seed();

// Fills the buffer from the RNG protocol's default algorithm; prints nothing.
EFI_STATUS read_rng(uint32_t size, void* buffer);
