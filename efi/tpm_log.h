// The firmware's TPM event log, copied into a configuration table for the kernel.
#pragma once

#include "efi/uefi_types.h"

constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1E2ED096, 0x30E2, 0x4254, {0xBD, 0x89, 0x86, 0x3B, 0xBE, 0xF8, 0x23, 0x25}};
constexpr EFI_GUID QUARN_TPM_LOG_TABLE_GUID = {
    0xB7799CB0, 0xECA2, 0x4943, {0x96, 0x67, 0x1F, 0xAE, 0x07, 0xB7, 0x47, 0xFA}};

using EFI_TCG2_EVENT_LOG_FORMAT = uint32_t;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2; // crypto-agile

// Only the members up to GetEventLog; the stub calls nothing else.
struct EFI_TCG2_PROTOCOL {
    void* GetCapability;
    EFI_STATUS(*GetEventLog)
    (EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* first_event,
     EFI_PHYSICAL_ADDRESS* last_event, uint8_t* truncated);
};
UEFI_OFFSET(EFI_TCG2_PROTOCOL, GetEventLog, 4);

// The configuration table: the log from its first event on, then three zero bytes.
struct tpm_log_record {
    uint32_t log_size;
    uint32_t final_events_size; // bytes of events in the final-events table at the copy
    uint8_t format;             // an EFI_TCG2_EVENT_LOG_FORMAT
    uint8_t log[];
};
UEFI_OFFSET(tpm_log_record, log_size, 0);
UEFI_OFFSET(tpm_log_record, final_events_size, 4);
UEFI_OFFSET(tpm_log_record, format, 8);
UEFI_OFFSET(tpm_log_record, log, 9);
UEFI_SIZE(tpm_log_record, 12);

// The firmware's final-events table: NumberOfEvents crypto-agile events follow its header.
struct EFI_TCG2_FINAL_EVENTS_TABLE {
    uint64_t Version;
    uint64_t NumberOfEvents;
};
UEFI_OFFSET(EFI_TCG2_FINAL_EVENTS_TABLE, NumberOfEvents, 8);
UEFI_SIZE(EFI_TCG2_FINAL_EVENTS_TABLE, 16);

// Layout of the events (little-endian, at any alignment, so read byte-wise): a TCG 1.2 event
// has a 32-byte fixed part whose last word is its data size; the first event of a crypto-agile
// log is of that kind and carries a Spec ID event, whose list of digest algorithms gives the
// sizes of the later events' digests.
constexpr uint32_t TCG_EVENT_SIZE_OFFSET = 28;
constexpr uint32_t TCG_EVENT_HEADER_SIZE = 32;
constexpr uint32_t SPEC_ID_SIGNATURE_OFFSET = 32;
constexpr uint32_t SPEC_ID_ALGORITHM_COUNT_OFFSET = 56;
constexpr uint32_t SPEC_ID_ALGORITHMS_OFFSET = 60;
constexpr uint32_t SPEC_ID_ALGORITHM_ENTRY_SIZE = 4; // algorithm id u16, digest size u16
// More digest algorithms than a TPM could have banks for mark a damaged Spec ID event.
constexpr uint32_t TPM_MAX_DIGEST_ALGORITHMS = 16;

// The digest algorithms of a crypto-agile log, as its Spec ID event lists them.
struct tpm_digest_algorithms {
    const uint8_t* entries;
    uint32_t count; // 0 when the first event is no valid Spec ID event
};

// Reads the list from the log's first event, of which at most room bytes may be read. The event
// must be a valid Spec ID event that fits in room and lists 1 to TPM_MAX_DIGEST_ALGORITHMS
// algorithms within its own data.
tpm_digest_algorithms read_spec_id_event(const uint8_t* first_event, uint32_t room);

// The size of one crypto-agile event, or 0 when it cannot be parsed or does not fit in room.
uint32_t crypto_agile_event_size(const uint8_t* event, uint32_t room,
                                 const tpm_digest_algorithms& algorithms);

// Copies the firmware's event log into a table of its own; silent except for a failed allocation.
void copy_tpm_event_log();
