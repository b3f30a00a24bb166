/*
 * Gathers random bytes from the firmware and publishes them as a configuration table, chained with
 * a seed that an earlier stage left there. The new record is completed before it is installed, and
 * the earlier one is destroyed only after that, so at each moment the table entry points to a
 * whole record. Without an RNG protocol both public functions return its lookup status and print
 * nothing.
 */
#include "efi/random_seed.h"

#include "efi/console.h"
#include "efi/shared_state.h"
#include "lib/string.h"

namespace {

EFI_STATUS locate_rng(EFI_RNG_PROTOCOL** rng) {
    return boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr,
                                           reinterpret_cast<void**>(rng));
}

void warn_retaining(const random_seed_record* earlier) {
    if (earlier) stub_log(STUB_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

} // namespace

EFI_STATUS read_rng(uint32_t size, void* buffer) {
    EFI_RNG_PROTOCOL* rng;
    EFI_STATUS status = locate_rng(&rng);
    if (status) return status;
    return rng->GetRNG(rng, nullptr, size, static_cast<uint8_t*>(buffer));
}

EFI_STATUS install_random_seed() {
    EFI_RNG_PROTOCOL* rng;
    EFI_STATUS status = locate_rng(&rng);
    if (status) return status;

    auto* earlier =
        static_cast<random_seed_record*>(find_configuration_table(QUARN_RANDOM_SEED_TABLE_GUID));
    uint32_t earlier_size = 0;
    if (earlier) {
        // Another stage's table: read its count byte-wise, whatever its alignment.
        memcpy(&earlier_size, &earlier->count, sizeof earlier_size);
        // An oversized count is treated as no seed: nothing is copied from that record, and it is
        // neither wiped nor freed.
        if (earlier_size > RANDOM_SEED_EARLIER_MAX) earlier_size = 0;
    }
    uint32_t total = RANDOM_SEED_FRESH_SIZE + earlier_size;

    random_seed_record* record;
    // An earlier seed of 64 bytes gives a total of 96 and an allocation of 100 with the count.
    // ACPI reclaim memory outlives boot services, so the kernel can still read it.
    status = boot_services()->AllocatePool(EfiACPIReclaimMemory, total + sizeof *record,
                                           reinterpret_cast<void**>(&record));
    if (status) {
        stub_log(STUB_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        warn_retaining(earlier);
        return status;
    }

    // Raw output is preferred; only EFI_UNSUPPORTED leads to the default algorithm, and another
    // error counts as failure.
    status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, RANDOM_SEED_FRESH_SIZE, record->seed);
    if (status == EFI_UNSUPPORTED)
        status = rng->GetRNG(rng, nullptr, RANDOM_SEED_FRESH_SIZE, record->seed);
    if (status == EFI_SUCCESS) {
        record->count = total;
        if (earlier_size)
            memcpy(record->seed + RANDOM_SEED_FRESH_SIZE, earlier->seed, earlier_size);
        // Installing under a GUID already in the table replaces that entry's pointer.
        status = boot_services()->InstallConfigurationTable(&QUARN_RANDOM_SEED_TABLE_GUID, record);
    }
    if (status) {
        // The record may already hold seed bytes, old ones included, so it is cleared before the
        // pool gets it back.
        memset(record, 0, total + sizeof *record);
        boot_services()->FreePool(record);
        stub_log(STUB_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
        warn_retaining(earlier);
        return status;
    }

    // The earlier seed now lives on in the new record only.
    if (earlier_size) {
        memset(earlier->seed, 0, earlier_size);
        boot_services()->FreePool(earlier);
    }
    return EFI_SUCCESS;
}
