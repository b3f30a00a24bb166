/*
 * Copies each table into pool memory and registers it with the firmware under its GUID. The
 * firmware keeps the pointer rather than a copy, so an installed block must stay allocated and is
 * freed here only when registration fails. The two properties tables share one helper; the seed
 * table, whose length varies, builds its block itself.
 */
#include "tests/system/launcher/firmware_tables.h"

#include "lib/string.h"

namespace launcher {
namespace {

constexpr EFI_GUID EFI_PROPERTIES_TABLE_GUID = {
    0x880AACA3, 0x4ADC, 0x4A04, {0x90, 0x79, 0xB7, 0x47, 0x34, 0x08, 0x25, 0xE5}};
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}};
constexpr EFI_GUID QUARN_RANDOM_SEED_TABLE_GUID = {
    0x1CE1E5BC, 0x7CEB, 0x42F2, {0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B}};

struct properties_table {
    uint32_t version;
    uint32_t length;
    uint64_t memory_protection_attribute;
};
static_assert(sizeof(properties_table) == 16);

struct rt_properties_table {
    uint16_t version;
    uint16_t length;
    uint32_t runtime_services_supported;
};
static_assert(sizeof(rt_properties_table) == 8);

EFI_STATUS install(EFI_SYSTEM_TABLE* st, const EFI_GUID& guid, EFI_MEMORY_TYPE type,
                   const void* table, uint32_t size) {
    void* block;
    EFI_STATUS status = st->BootServices->AllocatePool(type, size, &block);
    if (status) return status;
    memcpy(block, table, size);
    status = st->BootServices->InstallConfigurationTable(&guid, block);
    if (status) st->BootServices->FreePool(block);
    return status;
}

} // namespace

EFI_STATUS install_properties_table(EFI_SYSTEM_TABLE* st, uint64_t memory_protection) {
    // The length field covers the whole structure, its own header fields included: 16 here.
    properties_table t = {0x00010000, sizeof t, memory_protection};
    return install(st, EFI_PROPERTIES_TABLE_GUID, EfiBootServicesData, &t, sizeof t);
}

EFI_STATUS install_rt_properties_table(EFI_SYSTEM_TABLE* st, uint32_t services_supported) {
    rt_properties_table t = {1, sizeof t, services_supported};
    return install(st, EFI_RT_PROPERTIES_TABLE_GUID, EfiBootServicesData, &t, sizeof t);
}

EFI_STATUS install_seed_table(EFI_SYSTEM_TABLE* st, const uint8_t* seed, uint32_t size) {
    uint8_t* block;
    // ACPI reclaim memory outlasts the boot services, so the seed can still be read after they
    // end.
    EFI_STATUS status = st->BootServices->AllocatePool(EfiACPIReclaimMemory, size + 4,
                                                       reinterpret_cast<void**>(&block));
    if (status) return status;
    // A 32-byte seed gives a 36-byte block: the number 32 in the CPU's byte order, then the seed.
    memcpy(block, &size, 4);
    memcpy(block + 4, seed, size);
    status = st->BootServices->InstallConfigurationTable(&QUARN_RANDOM_SEED_TABLE_GUID, block);
    if (status) st->BootServices->FreePool(block);
    return status;
}

} // namespace launcher
