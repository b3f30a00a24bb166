/*
 * Checks how install_random_seed builds and installs a seed record, and how read_rng fills a
 * caller's buffer, against a fake random number protocol that logs its calls. A record is a 4-byte
 * count followed by that many seed bytes. The fixture can plant an earlier stage's record first,
 * and can copy the pool blocks just before the first FreePool, which is how the tests see that
 * seeds are wiped. That watch has to be set before the stub runs.
 */
#include "efi/random_seed.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/fake_firmware/fake_rng.h"

#include <cstring>
#include <map>

namespace {

using fake::service;

const std::string FAILED_RNG = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
const std::string FAILED_ALLOCATION =
    "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
// No line end here: the tests compare the whole output, and it stops right after this text.
const std::string RETAINING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

std::vector<uint8_t> seed_of(const random_seed_record* record) {
    return std::vector<uint8_t>(record->seed, record->seed + record->count);
}

// Returns a copy, so a snapshot can still be compared after its block has changed or been freed.
std::vector<uint8_t> bytes_at(const void* address, size_t size) {
    auto* p = static_cast<const uint8_t*>(address);
    return std::vector<uint8_t>(p, p + size);
}

class random_seed_test : public stub_test {
  protected:
    // An earlier stage's seed table of count bytes, in a pool block of the firmware's.
    random_seed_record* add_earlier_table(uint32_t count) {
        void* block;
        // The 4 extra bytes hold the count, so a 512-byte seed takes a 516-byte block.
        EXPECT_EQ(fw.allocate_pool(EfiACPIReclaimMemory, count + 4, &block), EFI_SUCCESS);
        earlier = static_cast<random_seed_record*>(block);
        earlier->count = count;
        // Gives 5, 18, 31 and so on, cut to 8 bits: i = 20 makes 265, stored as 9. Neighbouring
        // bytes differ, so a shifted or shortened copy shows up.
        for (uint32_t i = 0; i < count; ++i)
            earlier->seed[i] = static_cast<uint8_t>(i * 13 + 5);
        earlier_bytes = bytes_at(earlier, count + 4);
        fw.add_configuration_table(QUARN_RANDOM_SEED_TABLE_GUID, earlier);
        return earlier;
    }

    random_seed_record* installed() {
        return static_cast<random_seed_record*>(
            fw.configuration_table(QUARN_RANDOM_SEED_TABLE_GUID));
    }

    // Compares addresses without reading through the pointer, so it can be asked about a block
    // that has already been freed.
    bool held(const void* block) const {
        for (const fake::held_block& b : fw.pool_blocks())
            if (b.address == reinterpret_cast<uintptr_t>(block)) return true;
        return false;
    }

    // Keeps the bytes of every pool block as they are when FreePool is first called, so that
    // what the stub wiped before giving a block back can be seen.
    void watch_first_free() {
        // The hook runs ahead of the call, while the block to be freed is still listed and
        // readable.
        fw.before_call(service::FreePool, 1, [this] {
            for (const fake::held_block& b : fw.pool_blocks())
                at_first_free[b.address] = bytes_at(reinterpret_cast<void*>(b.address), b.size);
        });
    }
    // The block that the first FreePool gave back, as it was at that call.
    std::vector<uint8_t> first_freed() const {
        // A block that was in the snapshot but is no longer held has been freed since. The answer
        // is exact when a single block was freed; with more, the one at the lowest address is
        // returned.
        for (const auto& [address, content] : at_first_free)
            if (!held(reinterpret_cast<void*>(address))) return content;
        ADD_FAILURE() << "no block was freed";
        return {};
    }

    // What stays held by design is given back, then nothing else may be left.
    void TearDown() override {
        // After a failure the installed table may be the earlier one itself. The first line then
        // frees it, and the held check keeps the second from freeing it again.
        if (random_seed_record* table = installed()) fw.free_pool(table);
        if (earlier && held(earlier)) fw.free_pool(earlier);
        EXPECT_EQ(fw.leaks(), "");
    }

    // Takes the base class's firmware, which is already built when this member is initialized.
    // Tests that need a firmware without the protocol use stub_test directly.
    fake::rng rng{fw};
    random_seed_record* earlier = nullptr;
    std::vector<uint8_t> earlier_bytes;
    std::map<uintptr_t, std::vector<uint8_t>> at_first_free;
};

using random_seed_without_rng = stub_test;

TEST_F(random_seed_without_rng, nothing_changes_and_nothing_is_printed) {
    void* block;
    ASSERT_EQ(fw.allocate_pool(EfiACPIReclaimMemory, 8, &block), EFI_SUCCESS);
    auto* earlier = static_cast<random_seed_record*>(block);
    earlier->count = 4;
    std::memcpy(earlier->seed, "\1\2\3\4", 4);
    fw.add_configuration_table(QUARN_RANDOM_SEED_TABLE_GUID, earlier);

    EXPECT_EQ(install_random_seed(), EFI_NOT_FOUND);
    EXPECT_EQ(fw.configuration_table(QUARN_RANDOM_SEED_TABLE_GUID), earlier);
    // The first four bytes are the count, 4, in little-endian order, so this checks the whole
    // 8-byte block.
    EXPECT_EQ(bytes_at(earlier, 8), (std::vector<uint8_t>{4, 0, 0, 0, 1, 2, 3, 4}));
    // The block made above through fw.allocate_pool is not counted as a service call, so zero
    // means that the stub gives up before allocating anything.
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
    EXPECT_EQ(fw.output_utf8(), "");

    uint32_t buffer = 0x12345678;
    EXPECT_EQ(read_rng(sizeof buffer, &buffer), EFI_NOT_FOUND);
    // A buffer left as it was shows that a missing protocol is reported without writing to the
    // caller's memory.
    EXPECT_EQ(buffer, 0x12345678u);

    fw.free_pool(earlier);
    EXPECT_EQ(fw.leaks(), "");
}

TEST_F(random_seed_test, a_fresh_seed_is_installed_alone) {
    EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
    random_seed_record* record = installed();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(rng.calls().size(), 1u);
    ASSERT_TRUE(rng.calls()[0].algorithm.has_value());
    EXPECT_TRUE(fake::same_guid(*rng.calls()[0].algorithm, EFI_RNG_ALGORITHM_RAW));
    EXPECT_EQ(rng.calls()[0].length, 32u);
    EXPECT_EQ(record->count, 32u);
    EXPECT_EQ(seed_of(record), rng.calls()[0].output);
    // One block of 32 seed bytes plus the 4-byte count. Memory of this type outlives boot
    // services, so the record is still there for the next stage.
    ASSERT_EQ(fw.pool_blocks().size(), 1u);
    EXPECT_EQ(fw.pool_blocks()[0].type, EfiACPIReclaimMemory);
    EXPECT_EQ(fw.pool_blocks()[0].size, 36u);
    EXPECT_EQ(fw.output_utf8(), "");
}

TEST_F(random_seed_test, an_earlier_seed_of_up_to_512_bytes_is_taken_over_then_wiped_and_freed) {
    add_earlier_table(512);
    watch_first_free();
    EXPECT_EQ(install_random_seed(), EFI_SUCCESS);

    random_seed_record* record = installed();
    ASSERT_NE(record, nullptr);
    // 32 fresh bytes and 512 earlier ones make 544.
    EXPECT_EQ(record->count, 544u);
    std::vector<uint8_t> expected = rng.calls().at(0).output;
    // The fresh bytes come first, then the earlier seed; the offset of 4 skips the old count,
    // which must not end up among the seed bytes.
    expected.insert(expected.end(), earlier_bytes.begin() + 4, earlier_bytes.end());
    EXPECT_EQ(seed_of(record), expected);

    // Wiped before it was given back, its count left as it was.
    EXPECT_FALSE(held(earlier));
    // 516 bytes of zero except the first four, which still read 512.
    std::vector<uint8_t> wiped(516, 0);
    std::memcpy(wiped.data(), earlier_bytes.data(), 4);
    EXPECT_EQ(first_freed(), wiped);
    EXPECT_EQ(fw.output_utf8(), "");
}

TEST_F(random_seed_test, an_earlier_seed_of_513_bytes_is_left_alone_and_replaced) {
    // One byte over the limit. The new record holds the 32 fresh bytes alone and takes the table
    // entry, while the old block is neither wiped nor freed; TearDown gives both back.
    add_earlier_table(513);
    EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
    random_seed_record* record = installed();
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record, earlier);
    EXPECT_EQ(record->count, 32u);
    EXPECT_EQ(seed_of(record), rng.calls().at(0).output);
    EXPECT_TRUE(held(earlier));
    EXPECT_EQ(bytes_at(earlier, 517), earlier_bytes);
    EXPECT_EQ(fw.calls(service::FreePool), 0u);
}

TEST_F(random_seed_test, a_firmware_without_the_raw_algorithm_gives_its_default_one) {
    // Only the first request fails, so the seed has to come from the second one, which names no
    // algorithm and asks for the same 32 bytes.
    rng.fail_call(1, EFI_UNSUPPORTED);
    EXPECT_EQ(install_random_seed(), EFI_SUCCESS);
    ASSERT_EQ(rng.calls().size(), 2u);
    EXPECT_FALSE(rng.calls()[1].algorithm.has_value());
    EXPECT_EQ(rng.calls()[1].length, 32u);
    ASSERT_NE(installed(), nullptr);
    EXPECT_EQ(seed_of(installed()), rng.calls()[1].output);
}

// A failure after the allocation: the new record is wiped and freed, the earlier table stays.
struct late_failure {
    const char* name;
    uint32_t earlier; // bytes of the earlier seed; 0: no earlier table
    // Pairs of a request's number, counted from 1, and the status it returns.
    std::vector<std::pair<uint32_t, EFI_STATUS>> rng_faults;
    bool install_fails;
    EFI_STATUS result;
    size_t rng_calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const late_failure& f, std::ostream* out) {
    *out << f.name;
}

class random_seed_late_failure : public random_seed_test,
                                 public ::testing::WithParamInterface<late_failure> {};

TEST_P(random_seed_late_failure, wipes_and_frees_the_new_record_and_keeps_the_earlier_table) {
    const late_failure& f = GetParam();
    if (f.earlier) add_earlier_table(f.earlier);
    for (auto [nth, status] : f.rng_faults)
        rng.fail_call(nth, status);
    if (f.install_fails) fw.fail_call(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    watch_first_free();

    EXPECT_EQ(install_random_seed(), f.result);
    EXPECT_EQ(rng.calls().size(), f.rng_calls);
    EXPECT_EQ(fw.calls(service::FreePool), 1u);
    // Sizes the new record as the stub does: an earlier seed of 16 bytes gives 32 + 16 + 4 = 52
    // bytes, one of 513 is not taken and gives 36. Unlike a seed taken over, the discarded record
    // has its count wiped too.
    uint32_t taken = f.earlier <= 512 ? f.earlier : 0;
    EXPECT_EQ(first_freed(), std::vector<uint8_t>(32 + taken + 4, 0));
    // With no earlier seed both sides are null, so this also checks that no table was left
    // installed.
    EXPECT_EQ(installed(), earlier);
    if (earlier) EXPECT_EQ(bytes_at(earlier, f.earlier + 4), earlier_bytes);
    EXPECT_EQ(fw.output_utf8(), FAILED_RNG + (f.earlier ? RETAINING : ""));
}

// The earlier seed is absent, short, at the limit of 512 or one byte past it. EFI_UNSUPPORTED
// leads to a second request, while EFI_DEVICE_ERROR ends the attempt after one. The names become
// part of the test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, random_seed_late_failure,
    ::testing::Values(
        late_failure{"raw_algorithm_fails", 0, {{1, EFI_DEVICE_ERROR}}, false, EFI_DEVICE_ERROR, 1},
        late_failure{"raw_algorithm_fails_with_an_earlier_seed",
                     16,
                     {{1, EFI_DEVICE_ERROR}},
                     false,
                     EFI_DEVICE_ERROR,
                     1},
        late_failure{"default_algorithm_fails_too",
                     16,
                     {{1, EFI_UNSUPPORTED}, {2, EFI_TIMEOUT}},
                     false,
                     EFI_TIMEOUT,
                     2},
        late_failure{"installation_fails", 0, {}, true, EFI_OUT_OF_RESOURCES, 1},
        late_failure{
            "installation_fails_with_an_earlier_seed", 512, {}, true, EFI_OUT_OF_RESOURCES, 1},
        late_failure{"installation_fails_with_a_seed_too_long_to_take",
                     513,
                     {},
                     true,
                     EFI_OUT_OF_RESOURCES,
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(random_seed_test, a_failed_allocation_changes_nothing) {
    fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(install_random_seed(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(installed(), nullptr);
    // The allocation comes before the first request for random bytes, so a failed one draws none.
    EXPECT_TRUE(rng.calls().empty());
    EXPECT_EQ(fw.output_utf8(), FAILED_ALLOCATION);

    fw.clear_output();
    add_earlier_table(600); // retained, and reported so, even when too long to take over
    // The stub's first attempt was call 1, and planting the table did not add to the count, so its
    // next allocation is call 2.
    fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(install_random_seed(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(installed(), earlier);
    EXPECT_EQ(bytes_at(earlier, 604), earlier_bytes);
    EXPECT_EQ(fw.output_utf8(), FAILED_ALLOCATION + RETAINING);
}

TEST_F(random_seed_test, read_rng_asks_for_the_default_algorithm) {
    uint32_t value = 0;
    EXPECT_EQ(read_rng(sizeof value, &value), EFI_SUCCESS);
    ASSERT_EQ(rng.calls().size(), 1u);
    EXPECT_FALSE(rng.calls()[0].algorithm.has_value());
    EXPECT_EQ(rng.calls()[0].length, 4u);
    EXPECT_EQ(bytes_at(&value, 4), rng.calls()[0].output);

    // Requests are numbered across both reads, so 2 is the next one.
    rng.fail_call(2, EFI_DEVICE_ERROR);
    EXPECT_EQ(read_rng(sizeof value, &value), EFI_DEVICE_ERROR);
    // Two lookups for two reads: the protocol is located anew each time, not remembered.
    EXPECT_EQ(fw.calls(service::LocateProtocol), 2u);
    EXPECT_EQ(fw.output_utf8(), "");
}

} // namespace
