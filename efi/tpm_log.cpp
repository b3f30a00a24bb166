#include "efi/tpm_log.h"

#include "efi/console.h"
#include "efi/shared_state.h"
#include "lib/string.h"

namespace {

constexpr char SPEC_ID_SIGNATURE[16] = "Spec ID Event03"; // the terminating NUL included
constexpr uint32_t EV_NO_ACTION = 3;
constexpr uint32_t TCG_EVENT_DIGEST_OFFSET = 8;
constexpr uint32_t TCG_EVENT_DIGEST_SIZE = 20;
// A crypto-agile event: PCRIndex, EventType, the digest count, then the digests.
constexpr uint32_t EVENT2_DIGEST_COUNT_OFFSET = 8;
constexpr uint32_t EVENT2_DIGESTS_OFFSET = 12;
// The data of the log's Spec ID event, up to and including its algorithm count.
constexpr uint32_t SPEC_ID_FIXED_DATA_SIZE = SPEC_ID_ALGORITHMS_OFFSET - TCG_EVENT_HEADER_SIZE;

uint16_t load_u16(const uint8_t* p) {
    uint16_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

uint32_t load_u32(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

uint64_t load_u64(const uint8_t* p) {
    uint64_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

uint32_t address_of(const uint8_t* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

const uint8_t* at_address(uint32_t address) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// The bytes from a (non-zero) address to the end of the 32-bit address space.
uint32_t room_from(uint32_t address) {
    return 0u - address;
}

// The digest size of the listed algorithm, or -1 when it is not listed.
int32_t digest_size(const tpm_digest_algorithms& algorithms, uint16_t id) {
    for (uint32_t i = 0; i < algorithms.count; ++i) {
        const uint8_t* entry = algorithms.entries + i * SPEC_ID_ALGORITHM_ENTRY_SIZE;
        if (load_u16(entry) == id) return load_u16(entry + 2);
    }
    return -1;
}

// The size of the TCG 1.2 event, or 0 when it does not fit in room.
uint32_t tcg_event_size(const uint8_t* event, uint32_t room) {
    if (room < TCG_EVENT_HEADER_SIZE) return 0;
    uint32_t data_size = load_u32(event + TCG_EVENT_SIZE_OFFSET);
    return data_size <= room - TCG_EVENT_HEADER_SIZE ? TCG_EVENT_HEADER_SIZE + data_size : 0;
}

// The bytes of events that the firmware's final-events table holds.
uint32_t final_events_size(const tpm_digest_algorithms& algorithms) {
    const auto* table =
        static_cast<const uint8_t*>(find_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
    if (!table) return 0;
    const uint8_t* events = table + sizeof(EFI_TCG2_FINAL_EVENTS_TABLE);
    auto count = static_cast<int32_t>(
        load_u64(table + offsetof(EFI_TCG2_FINAL_EVENTS_TABLE, NumberOfEvents)));
    uint32_t sum = 0;
    for (; count > 0; --count) {
        uint32_t at = address_of(events) + sum;
        uint32_t size = crypto_agile_event_size(events + sum, room_from(at), algorithms);
        // An event that cannot be parsed hides where the later ones begin.
        if (!size) break;
        sum += size;
    }
    return sum;
}

} // namespace

tpm_digest_algorithms read_spec_id_event(const uint8_t* first_event, uint32_t room) {
    constexpr tpm_digest_algorithms none = {nullptr, 0};
    if (room < SPEC_ID_ALGORITHMS_OFFSET) return none;
    uint32_t data_size = load_u32(first_event + TCG_EVENT_SIZE_OFFSET);
    if (data_size > room - TCG_EVENT_HEADER_SIZE) return none;

    if (load_u32(first_event) != 0 || load_u32(first_event + 4) != EV_NO_ACTION) return none;
    for (uint32_t i = 0; i < TCG_EVENT_DIGEST_SIZE; ++i)
        if (first_event[TCG_EVENT_DIGEST_OFFSET + i]) return none;
    if (data_size < SPEC_ID_FIXED_DATA_SIZE) return none;
    if (memcmp(first_event + SPEC_ID_SIGNATURE_OFFSET, SPEC_ID_SIGNATURE, sizeof SPEC_ID_SIGNATURE))
        return none;
    uint32_t count = load_u32(first_event + SPEC_ID_ALGORITHM_COUNT_OFFSET);
    if (count == 0 || count > TPM_MAX_DIGEST_ALGORITHMS) return none;
    // The list must lie within the event's own data.
    if (count * SPEC_ID_ALGORITHM_ENTRY_SIZE > data_size - SPEC_ID_FIXED_DATA_SIZE) return none;
    return {first_event + SPEC_ID_ALGORITHMS_OFFSET, count};
}

uint32_t crypto_agile_event_size(const uint8_t* event, uint32_t room,
                                 const tpm_digest_algorithms& algorithms) {
    if (algorithms.count == 0 || room < EVENT2_DIGESTS_OFFSET) return 0;
    uint32_t digests = load_u32(event + EVENT2_DIGEST_COUNT_OFFSET);
    if (digests != algorithms.count) return 0;
    uint32_t at = EVENT2_DIGESTS_OFFSET;
    for (uint32_t i = 0; i < digests; ++i) {
        if (room - at < sizeof(uint16_t)) return 0;
        int32_t size = digest_size(algorithms, load_u16(event + at));
        at += sizeof(uint16_t);
        if (size < 0 || room - at < static_cast<uint32_t>(size)) return 0;
        at += size;
    }
    if (room - at < sizeof(uint32_t)) return 0;
    uint32_t data_size = load_u32(event + at);
    at += sizeof(uint32_t);
    if (room - at < data_size) return 0;
    if (load_u32(event + 4) == 0 && data_size == 0) return 0;
    return at + data_size;
}

void copy_tpm_event_log() {
    EFI_TCG2_PROTOCOL* tcg2;
    if (boot_services()->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr,
                                        reinterpret_cast<void**>(&tcg2)))
        return;
    EFI_TCG2_EVENT_LOG_FORMAT format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
    EFI_PHYSICAL_ADDRESS first = 0, last = 0;
    uint8_t truncated;
    EFI_STATUS status = tcg2->GetEventLog(tcg2, format, &first, &last, &truncated);
    if (status || !first) {
        format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
        first = last = 0;
        status = tcg2->GetEventLog(tcg2, format, &first, &last, &truncated);
        if (status || !first) return;
    }
    auto first_at = static_cast<uint32_t>(first), last_at = static_cast<uint32_t>(last);
    const uint8_t* log = at_address(first_at);

    // The log ends within the address space, and its record's size must fit in 32 bits.
    uint32_t log_room = room_from(first_at);
    if (log_room > UINT32_MAX - sizeof(tpm_log_record))
        log_room = UINT32_MAX - sizeof(tpm_log_record);
    tpm_digest_algorithms algorithms = {nullptr, 0};
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2)
        // The log's Spec ID event ends where a later last event begins.
        algorithms = read_spec_id_event(log, last_at > first_at ? last_at - first_at : log_room);

    // A last event that cannot be sized is left out; one before the first leaves no log at all.
    uint32_t log_size = 0;
    if (last_at && last_at >= first_at && last_at - first_at <= log_room) {
        uint32_t offset = last_at - first_at;
        const uint8_t* last_event = log + offset;
        uint32_t room = log_room - offset;
        log_size = offset + (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2
                                 ? crypto_agile_event_size(last_event, room, algorithms)
                                 : tcg_event_size(last_event, room));
    }

    tpm_log_record* record;
    if (boot_services()->AllocatePool(EfiACPIReclaimMemory, log_size + sizeof *record,
                                      reinterpret_cast<void**>(&record))) {
        stub_log(STUB_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }
    uint32_t final_size =
        format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? final_events_size(algorithms) : 0;

    memset(record, 0, log_size + sizeof *record);
    record->log_size = log_size;
    record->final_events_size = final_size;
    record->format = static_cast<uint8_t>(format);
    memcpy(record->log, log, log_size);
    if (boot_services()->InstallConfigurationTable(&QUARN_TPM_LOG_TABLE_GUID, record))
        boot_services()->FreePool(record);
}
