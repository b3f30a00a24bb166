/*
 * Runs copy_tpm_event_log against a fake TCG2 protocol and checks the record it leaves among the
 * configuration tables. A test builds a log with tcg_event_log, places and offers it through the
 * fixture, may install a table of final events, makes the call and reads the record. The record
 * holds a pool block, so a test that makes several has to call release_record in between. The last
 * two tests use no firmware and call the event sizing and the Spec ID parser on raw bytes.
 */
#include "efi/tpm_log.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/efi/tcg_event_log.h"
#include "tests/unit/fake_firmware/fake_tcg2.h"
#include "tests/unit/support/guarded_bytes.h"

#include <cstring>
#include <memory>

namespace {

using fake::service;

constexpr uint32_t FORMAT_1 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
constexpr uint32_t FORMAT_2 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;

// A crypto-agile log with SHA-256 and SHA-384 banks, as firmware writes it.
tcg_event_log agile_log() {
    // The log is 319 bytes long: a Spec ID event of 75, a separator of 104 and an action of 140.
    // An event with both digests takes 12 bytes up to its digest count, 2 + 32 and 2 + 48 for the
    // digests and 4 for the data size, so 100 plus its data.
    tcg_event_log log;
    log.add_spec_id_event({SHA256, SHA384});
    log.add_event2(0, EV_SEPARATOR, {SHA256, SHA384}, std::string(4, '\0'));
    log.add_event2(4, EV_EFI_ACTION, {SHA256, SHA384}, "Calling EFI Application from Boot Option");
    return log;
}

// The firmware's final-events table holding the events of the log, under a count of its own.
std::vector<uint8_t> final_events(uint64_t count, const tcg_event_log& events) {
    tcg_event_log table;
    table.put_u32(1); // Version
    table.put_u32(0);
    // The count fills 8 bytes, low word first, so the events begin at offset 16. It need not match
    // the events appended, which lets a test claim more or fewer.
    table.put_u32(static_cast<uint32_t>(count));
    table.put_u32(static_cast<uint32_t>(count >> 32));
    std::vector<uint8_t> bytes = table.bytes();
    bytes.insert(bytes.end(), events.bytes().begin(), events.bytes().end());
    return bytes;
}

// The buffers in placed have to outlive the calls, because the fake and the tables are given bare
// addresses. A reference returned by offer stays valid while placed grows: the vector moves its
// pointers, not the buffers.
class tpm_log_test : public stub_test {
  protected:
    // Places the log at the end of readable memory and offers it in the format.
    guarded_bytes& offer(uint32_t format, const tcg_event_log& log, size_t last) {
        placed.push_back(std::make_unique<guarded_bytes>(log.bytes()));
        uintptr_t first = placed.back()->address();
        // The protocol gives the start of the last event, not the end of the log, so the tested
        // code has to size that event itself. With last 0 the first event is also the last.
        tpm.offer(format, first, first + last);
        return *placed.back();
    }
    void add_final_events(const std::vector<uint8_t>& table) {
        placed.push_back(std::make_unique<guarded_bytes>(table));
        fw.add_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, placed.back()->data());
    }

    tpm_log_record* record() {
        return static_cast<tpm_log_record*>(fw.configuration_table(QUARN_TPM_LOG_TABLE_GUID));
    }
    std::vector<uint8_t> logged(const tpm_log_record* r) {
        return std::vector<uint8_t>(r->log, r->log + r->log_size);
    }
    // Checks the record's block and its three zero bytes, then gives it back.
    void release_record() {
        tpm_log_record* r = record();
        ASSERT_NE(r, nullptr);
        std::vector<fake::held_block> blocks = fw.pool_blocks();
        // The record has to be the sole pool block still held, which is why one record must be
        // released before the next is made.
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].address, reinterpret_cast<uintptr_t>(r));
        EXPECT_EQ(blocks[0].type, EfiACPIReclaimMemory);
        // Two 4-byte sizes and a format byte make 9, the zero bytes after the log another 3.
        EXPECT_EQ(blocks[0].size, r->log_size + 12u);
        EXPECT_EQ(std::vector<uint8_t>(r->log + r->log_size, r->log + r->log_size + 3),
                  std::vector<uint8_t>(3, 0));
        // The entry goes before the memory, so no table is left pointing at a freed block and
        // record() returns null afterwards.
        fw.install_configuration_table(&QUARN_TPM_LOG_TABLE_GUID, nullptr);
        fw.free_pool(r);
    }

    void TearDown() override {
        // A test may end with its record installed; its block would otherwise still be held when
        // the leaks are listed.
        if (record()) release_record();
        EXPECT_EQ(fw.leaks(), "");
    }

    fake::tcg2 tpm{fw};
    std::vector<std::unique_ptr<guarded_bytes>> placed;
};

using tpm_log_without_tcg2 = stub_test;

TEST_F(tpm_log_without_tcg2, leaves_no_trace) {
    copy_tpm_event_log();
    EXPECT_EQ(fw.configuration_table(QUARN_TPM_LOG_TABLE_GUID), nullptr);
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
    EXPECT_EQ(fw.output_utf8(), "");
    EXPECT_EQ(fw.leaks(), "");
}

TEST_F(tpm_log_test, without_a_log_in_either_format_nothing_is_made) {
    // A failed status rules out the address beside it, and success with address 0 means that there
    // is no log. The mixed rows combine the two, and both formats are still asked for in turn.
    struct row {
        EFI_STATUS status_2;
        uint64_t first_2;
        EFI_STATUS status_1;
        uint64_t first_1;
    } rows[] = {
        {EFI_INVALID_PARAMETER, 0x1000, EFI_INVALID_PARAMETER, 0x1000},
        {EFI_SUCCESS, 0, EFI_SUCCESS, 0},
        {EFI_DEVICE_ERROR, 0x1000, EFI_SUCCESS, 0},
        {EFI_SUCCESS, 0, EFI_DEVICE_ERROR, 0x1000},
    };
    for (const row& r : rows) {
        tpm.offer(FORMAT_2, r.first_2, r.first_2 + 0x100, r.status_2);
        tpm.offer(FORMAT_1, r.first_1, r.first_1 + 0x100, r.status_1);
        size_t asked = tpm.requests().size();
        copy_tpm_event_log();
        EXPECT_EQ(std::vector<uint32_t>(tpm.requests().begin() + asked, tpm.requests().end()),
                  (std::vector<uint32_t>{FORMAT_2, FORMAT_1}));
    }
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
    EXPECT_EQ(fw.output_utf8(), "");
}

TEST_F(tpm_log_test, a_tcg_1_2_log_is_copied_whole) {
    tcg_event_log log;
    log.add_tcg_event(0, EV_SEPARATOR, std::string(4, '\0'));
    log.add_tcg_event(4, EV_EFI_ACTION, "Calling EFI Application from Boot Option");
    // This event takes 32 bytes of header and digest plus 300 of data. It starts at offset 108, so
    // the whole log is 440 bytes, and a copy that ran further would leave readable memory.
    size_t last = log.add_tcg_event(7, 0x800000E0, std::string(300, 'd'));
    offer(FORMAT_1, log, last);

    copy_tpm_event_log();
    EXPECT_EQ(tpm.requests(), (std::vector<uint32_t>{FORMAT_2, FORMAT_1}));
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->format, FORMAT_1);
    EXPECT_EQ(record()->final_events_size, 0u);
    EXPECT_EQ(logged(record()), log.bytes());
    EXPECT_EQ(fw.output_utf8(), "");
}

TEST_F(tpm_log_test, a_tcg_1_2_log_counts_no_final_events) {
    // Even when the log begins like a crypto-agile one and final events are there.
    tcg_event_log log = agile_log();
    size_t last = log.add_tcg_event(7, EV_EFI_ACTION, "last");
    offer(FORMAT_1, log, last);
    add_final_events(final_events(2, agile_log()));

    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->format, FORMAT_1);
    EXPECT_EQ(record()->final_events_size, 0u);
    EXPECT_EQ(logged(record()), log.bytes());
}

TEST_F(tpm_log_test, a_crypto_agile_log_is_preferred_and_copied_whole_with_its_final_events) {
    tcg_event_log log = agile_log();
    // The digests come in the reverse of the Spec ID event's order, so their sizes have to be
    // looked up by id, not by position.
    size_t last = log.add_event2(5, 0x80000006, {SHA384, SHA256}, std::string(100, 'x'));
    offer(FORMAT_2, log, last);
    tpm.offer(FORMAT_1, 0x1000, 0x1000);
    tcg_event_log later;
    later.add_event2(7, 0x800000E0, {SHA256, SHA384}, "dbx");
    later.add_event2(7, EV_SEPARATOR, {SHA256, SHA384}, std::string(4, '\0'));
    add_final_events(final_events(2, later));

    copy_tpm_event_log();
    EXPECT_EQ(tpm.requests(), std::vector<uint32_t>{FORMAT_2});
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->format, FORMAT_2);
    EXPECT_EQ(logged(record()), log.bytes());
    EXPECT_EQ(record()->final_events_size, later.size());
    EXPECT_EQ(fw.output_utf8(), "");
}

TEST_F(tpm_log_test, the_final_events_count_decides_how_many_are_summed) {
    tcg_event_log later;
    later.add_event2(7, 0x800000E0, {SHA256, SHA384}, "dbx");
    size_t second = later.add_event2(7, EV_SEPARATOR, {SHA256, SHA384}, std::string(4, '\0'));
    tcg_event_log damaged = later; // its third event cannot be parsed
    // Type 0 without data makes an event that cannot be sized. It ends the sum at 103 + 104 = 207
    // bytes, and the event after it must not be counted.
    damaged.add_event2(0, 0, {SHA256, SHA384}, "");
    damaged.add_event2(1, EV_SEPARATOR, {SHA256, SHA384}, "unreachable");
    struct row {
        uint64_t count;
        const tcg_event_log& events;
        size_t size;
    } rows[] = {
        {0, later, 0},
        {1, later, second},
        {2, later, later.size()},
        {0x100000000, later, 0}, // only the low word counts
        {0xFFFFFFFF00000002, later, later.size()},
        {0x80000001, later, 0},     // negative
        {4, damaged, later.size()}, // stops at the event it cannot size
        {0x7FFFFFFF, damaged, later.size()},
    };
    tcg_event_log log = agile_log();
    for (const row& r : rows) {
        SCOPED_TRACE(r.count);
        // With last 0 the Spec ID event is the one to be sized. Read as a crypto-agile event it
        // comes out as 0, so the log is empty while its algorithm list still serves to size the
        // final events.
        offer(FORMAT_2, log, 0);
        add_final_events(final_events(r.count, r.events));
        copy_tpm_event_log();
        ASSERT_NE(record(), nullptr);
        EXPECT_EQ(record()->final_events_size, r.size);
        release_record();
    }
}

TEST_F(tpm_log_test, logs_of_size_zero_still_make_a_record) {
    tcg_event_log log = agile_log();
    tcg_event_log later;
    later.add_event2(7, 0x800000E0, {SHA256, SHA384}, "dbx");

    // No last event: the final events are still summed.
    guarded_bytes& placed_log = offer(FORMAT_2, log, 0);
    // Offering again changes the addresses and keeps the placed bytes. A last address of 0 gives a
    // log size of 0, though the Spec ID event at the first address is still read.
    tpm.offer(FORMAT_2, placed_log.address(), 0);
    add_final_events(final_events(1, later));
    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    // The raw bytes pin the layout: a log size of 0, a final events size of 103 in little-endian
    // order, format 2 in the ninth byte, then the three zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(record()),
                                   reinterpret_cast<uint8_t*>(record()) + 12),
              (std::vector<uint8_t>{0, 0, 0, 0, static_cast<uint8_t>(later.size()), 0, 0, 0, 2, 0,
                                    0, 0}));
    release_record();

    // Only its Spec ID event: sized as a crypto-agile event, its digest count reads 0.
    tcg_event_log spec_only;
    spec_only.add_spec_id_event({SHA256, SHA384});
    offer(FORMAT_2, spec_only, 0);
    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->log_size, 0u);
    EXPECT_EQ(record()->final_events_size, later.size());
    release_record();

    // A first address of 0 in format 2 makes the code fall back to format 1, where a last address
    // of 0 still yields a record with an empty log.
    tpm.offer(FORMAT_2, 0, 0);
    tpm.offer(FORMAT_1, placed_log.address(), 0);
    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->log_size, 0u);
    EXPECT_EQ(record()->format, FORMAT_1);
}

TEST_F(tpm_log_test, a_last_event_that_cannot_be_sized_is_left_out) {
    tcg_event_log log = agile_log();
    // The event starts at offset 319 and fills 100 bytes, but type 0 without data gives it size 0,
    // so the record takes 319 of the 419 bytes.
    size_t last = log.add_event2(5, 0, {SHA256, SHA384}, "");
    offer(FORMAT_2, log, last);
    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->log_size, last);
    EXPECT_EQ(logged(record()),
              std::vector<uint8_t>(log.bytes().begin(), log.bytes().begin() + last));
}

TEST_F(tpm_log_test, damaged_logs_do_not_lead_the_walk_out_of_them) {
    // Its Spec ID event claims more algorithms than it holds, and the last event as many
    // digests, of an algorithm that is not listed: looking it up would scan far past the log.
    tcg_event_log log;
    log.add_spec_id_event({SHA256});
    log.patch_u32(SPEC_ID_ALGORITHM_COUNT_OFFSET, 0x00100000);
    size_t last = log.add_event2(4, EV_EFI_ACTION, {SHA384}, "x");
    // Offset 8 of an event is its digest count, after the PCR index and the type. Both counts now
    // say 1048576 where one entry exists, and the event has to be given up with size 0.
    log.patch_u32(last + 8, 0x00100000);
    offer(FORMAT_2, log, last);
    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->log_size, last);
    release_record();

    // Eight algorithms claimed where its Spec ID event has room for one, and a final event with
    // eight digests of an unlisted algorithm.
    tcg_event_log spec_only;
    spec_only.add_spec_id_event({SHA256});
    spec_only.patch_u32(SPEC_ID_ALGORITHM_COUNT_OFFSET, 8);
    offer(FORMAT_2, spec_only, 0);
    tcg_event_log later;
    // Eight digests agree with the eight algorithms claimed, so comparing the two counts would not
    // be enough to refuse this event.
    later.add_event2(7, EV_EFI_ACTION, std::vector<digest_algorithm>(8, {0x0012, 32}), "x");
    add_final_events(final_events(1, later));
    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->final_events_size, 0u);
}

TEST_F(tpm_log_test, a_last_event_outside_the_address_space_is_left_out) {
    tcg_event_log log = agile_log();
    size_t last = log.add_event2(5, EV_EFI_ACTION, {SHA256, SHA384}, "x");
    guarded_bytes& placed_log = offer(FORMAT_2, log, last);
    uintptr_t first = placed_log.address();

    // An event size that wraps the log's size around to 8 bytes: the log ends before that event.
    log.patch_u32(log.size() - 5, static_cast<uint32_t>(0 - last - 100 + 8));
    // The buffer was placed before the patch, so the new bytes are copied over it. The patched
    // field is the 4-byte data size ahead of the single data byte, hence size() - 5. With last at
    // 319 it becomes 0xFFFFFE65, and 319 + 100 + 0xFFFFFE65 is 8 in 32 bits.
    std::memcpy(placed_log.data(), log.bytes().data(), log.size());
    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->log_size, last);
    release_record();

    // A last event before the first: no event of the log can be trusted to follow.
    tpm.offer(FORMAT_2, first, first - 0x40);
    copy_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->log_size, 0u);
}

TEST_F(tpm_log_test, a_failed_allocation_is_reported) {
    tcg_event_log log = agile_log();
    offer(FORMAT_2, log, 0);
    fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    copy_tpm_event_log();
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(fw.output_utf8(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST_F(tpm_log_test, a_failed_installation_frees_the_record_silently) {
    tcg_event_log log = agile_log();
    offer(FORMAT_2, log, 0);
    // The record is already allocated when this call fails. One FreePool call and the empty leak
    // list in TearDown together show that its block went back.
    fw.fail_call(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    copy_tpm_event_log();
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(fw.calls(service::FreePool), 1u);
    EXPECT_EQ(fw.output_utf8(), "");
}

// The event sizing, against a log whose Spec ID event lists SHA-1 and SHA-256.
TEST(crypto_agile_event_size, follows_the_listed_digest_sizes) {
    tcg_event_log spec;
    spec.add_spec_id_event({SHA1, SHA256});
    tpm_digest_algorithms algorithms =
        read_spec_id_event(spec.bytes().data(), static_cast<uint32_t>(spec.size()));
    ASSERT_EQ(algorithms.count, 2u);

    // The two digests take 2 + 20 and 2 + 32 bytes; with 12 bytes before them and 4 for the data
    // size an event is 72 bytes plus its data. A digest count other than the listed two is refused
    // even when the algorithms are known.
    struct row {
        const char* what;
        uint32_t type;
        std::vector<digest_algorithm> digests;
        std::string data;
        uint32_t size; // 0: cannot be parsed
    } rows[] = {
        {"both digests", EV_EFI_ACTION, {SHA1, SHA256}, "0123456789", 72 + 10},
        {"the other order", EV_EFI_ACTION, {SHA256, SHA1}, "", 72},
        {"type 0 with data", 0, {SHA1, SHA256}, "d", 73},
        {"type 0 without data", 0, {SHA1, SHA256}, "", 0},
        {"an unlisted algorithm", EV_EFI_ACTION, {SHA1, SHA384}, "", 0},
        {"too few digests", EV_EFI_ACTION, {SHA1}, "", 0},
        {"too many digests", EV_EFI_ACTION, {SHA1, SHA256, SHA1}, "", 0},
    };
    for (const row& r : rows) {
        tcg_event_log event;
        event.add_event2(3, r.type, r.digests, r.data);
        auto size = static_cast<uint32_t>(event.size());
        EXPECT_EQ(crypto_agile_event_size(event.bytes().data(), size, algorithms), r.size)
            << r.what;
        if (r.size)
            EXPECT_EQ(crypto_agile_event_size(event.bytes().data(), size - 1, algorithms), 0u)
                << r.what << ", one byte short of room";
    }
}

TEST(read_spec_id_event, refuses_all_but_a_valid_spec_id_event) {
    auto count_of = [](const tcg_event_log& log, size_t room) {
        return read_spec_id_event(log.bytes().data(), static_cast<uint32_t>(room)).count;
    };
    tcg_event_log valid;
    valid.add_spec_id_event({SHA1, SHA256});
    EXPECT_EQ(count_of(valid, valid.size()), 2u);
    EXPECT_EQ(count_of(valid, valid.size() - 1), 0u);

    // Each row overwrites four bytes in a fresh copy of the 75-byte event. The digest spans
    // offsets 8 to 27 and the signature starts at 32, so offset 44 holds 't', '0', '3' and NUL.
    // Four algorithms need 28 + 16 = 44 data bytes where there are 43, and a data size of 27 is
    // one short of the 28 fixed bytes.
    struct row {
        const char* what;
        size_t offset;
        uint32_t value;
    } damage[] = {
        {"PCR index 1", 0, 1},
        {"not EV_NO_ACTION", 4, EV_SEPARATOR},
        {"a digest byte set", 20, 0x100},
        {"another signature", 44, 0x00323074}, // "...Event02"
        {"no NUL after the signature", 44, 0x33333074},
        {"no algorithm", SPEC_ID_ALGORITHM_COUNT_OFFSET, 0},
        {"more algorithms than the event holds", SPEC_ID_ALGORITHM_COUNT_OFFSET, 4},
        {"data too short for its fields", TCG_EVENT_SIZE_OFFSET, 27},
        {"data beyond the room", TCG_EVENT_SIZE_OFFSET, 0x1000},
    };
    for (const row& r : damage) {
        tcg_event_log log = valid;
        log.patch_u32(r.offset, r.value);
        EXPECT_EQ(count_of(log, log.size()), 0u) << r.what;
    }

    // Up to TPM_MAX_DIGEST_ALGORITHMS are taken, one more is not.
    tcg_event_log most, too_many;
    most.add_spec_id_event(std::vector<digest_algorithm>(TPM_MAX_DIGEST_ALGORITHMS, SHA256));
    too_many.add_spec_id_event(
        std::vector<digest_algorithm>(TPM_MAX_DIGEST_ALGORITHMS + 1, SHA256));
    EXPECT_EQ(count_of(most, most.size()), TPM_MAX_DIGEST_ALGORITHMS);
    EXPECT_EQ(count_of(too_many, too_many.size()), 0u);
}

} // namespace
