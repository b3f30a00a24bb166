#include "efi/initrd.h"

#include "efi/memory.h"
#include "tests/unit/efi/page_calls.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/fake_firmware/fake_load_file2.h"

#include <cstring>
#include <functional>
#include <memory>

namespace {

using fake::service;

constexpr uint64_t RAM = fake::DEFAULT_RAM_START;
constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;

using fake::INITRD_MEDIA_PATH;
const std::vector<uint8_t> END_NODE = {0x7F, 0xFF, 0x04, 0x00};

struct result {
    EFI_STATUS status;
    uint32_t address = UNTOUCHED;
    uint32_t size = UNTOUCHED;
};

class initrd_test : public stub_test {
  protected:
    result load(uint32_t limit = 0xFFFFFFFF) {
        result r;
        r.status = load_initrd_from_media_path(&r.address, &r.size, limit);
        return r;
    }
    fake::load_file2_provider& provide(std::vector<uint8_t> disk,
                                       const std::vector<uint8_t>& path = INITRD_MEDIA_PATH) {
        providers.push_back(std::make_unique<fake::load_file2_provider>(fw, path, std::move(disk)));
        return *providers.back();
    }
    std::vector<std::unique_ptr<fake::load_file2_provider>> providers;
};

TEST_F(initrd_test, a_disk_arrives_whole_in_pages_that_end_at_the_limit) {
    std::vector<uint8_t> other_path = INITRD_MEDIA_PATH;
    other_path[19] ^= 1; // another vendor's media
    fake::load_file2_provider& stranger = provide(patterned_bytes(64, 9), other_path);
    std::vector<uint8_t> disk = patterned_bytes(3 * EFI_PAGE_SIZE + 123, 1);
    fake::load_file2_provider& provider = provide(disk);

    uint32_t limit = RAM + 0x100000 + 0x7FF; // within a page: that page is not whole
    result r = load(limit);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.size, disk.size());
    EXPECT_EQ(r.address % EFI_PAGE_SIZE, 0u);
    EXPECT_EQ(r.address + 4 * EFI_PAGE_SIZE, RAM + 0x100000);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(r.address), disk.data(), disk.size()), 0);
    EXPECT_EQ(fw.output_utf8(),
              "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\r\n");

    // A size probe without a buffer, then the load into the pages; both name the rest of the
    // path, which is its end node for an exact match.
    ASSERT_EQ(provider.calls().size(), 2u);
    EXPECT_EQ(provider.calls()[0].path, END_NODE);
    EXPECT_EQ(provider.calls()[0].size, 0u);
    EXPECT_EQ(provider.calls()[0].buffer, nullptr);
    EXPECT_EQ(provider.calls()[1].path, END_NODE);
    EXPECT_EQ(provider.calls()[1].size, disk.size());
    EXPECT_EQ(provider.calls()[1].buffer, reinterpret_cast<void*>(r.address));
    EXPECT_EQ(provider.calls()[0].boot_policy | provider.calls()[1].boot_policy, 0);
    EXPECT_TRUE(stranger.calls().empty());

    // The pages are the kernel's now; the caller's release on a later failure frees them all.
    ASSERT_EQ(fw.page_blocks().size(), 1u);
    EXPECT_EQ(fw.page_blocks()[0].type, EfiLoaderData);
    release_pages(r.size, r.address);
    EXPECT_EQ(fw.leaks(), "");
}

// The size is what the load reports. A disk shorter than its probe keeps exactly the pages its
// bytes fill and gives the rest back in one call, and the release that a later failure makes from
// the reported size gives all it kept back; the edges lie one page and one byte either side.
TEST(initrd_rows, a_disk_shorter_than_its_probe_keeps_the_pages_its_bytes_fill) {
    constexpr UINTN PAGE = EFI_PAGE_SIZE;
    struct row {
        UINTN probed, loaded;
        uint64_t kept; // pages
    } rows[] = {
        {2 * PAGE + 5, PAGE - 96, 1},
        {3 * PAGE, 2 * PAGE, 2},         // exactly one page short
        {3 * PAGE, 2 * PAGE + 1, 3},     // a byte into the last page: nothing to give back
        {3 * PAGE, 2 * PAGE - 1, 2},     // a byte short of that
        {3 * PAGE + 1, 2 * PAGE + 1, 3}, // one page short of a probe in part of a page
        {3 * PAGE + 1, 3 * PAGE, 3},     // one byte short, and a page less
        {3 * PAGE + 1, 3 * PAGE + 1, 4}, // whole
        {PAGE, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "probed " << r.probed << ", loaded " << r.loaded);
        fake::firmware fw;
        write_stub_globals(globals_at_load);
        system_table = fw.system_table();
        fake::load_file2_provider provider(fw, INITRD_MEDIA_PATH, patterned_bytes(r.probed, 2));
        provider.report_loaded(r.loaded);
        page_calls log(fw);

        uint32_t address = UNTOUCHED, size = UNTOUCHED;
        ASSERT_EQ(load_initrd_from_media_path(&address, &size, 0xFFFFFFFF), EFI_SUCCESS);
        EXPECT_EQ(size, r.loaded);
        ASSERT_EQ(fw.page_blocks().size(), 1u);
        EXPECT_EQ(fw.page_blocks()[0].address, address);
        EXPECT_EQ(fw.page_blocks()[0].size, r.kept * PAGE);
        const uint64_t taken = (r.probed + PAGE - 1) / PAGE;
        std::vector<page_call> given_back = log.of(service::FreePages);
        if (r.kept == taken) {
            EXPECT_TRUE(given_back.empty());
        } else {
            ASSERT_EQ(given_back.size(), 1u);
            EXPECT_EQ(given_back[0].address, address + r.kept * PAGE);
            EXPECT_EQ(given_back[0].pages, taken - r.kept);
        }
        release_pages(size, address);
        EXPECT_EQ(fw.leaks(), "");
    }
    write_stub_globals(globals_at_load);
}

TEST_F(initrd_test, null_outputs_are_refused_before_any_firmware_call) {
    provide(patterned_bytes(10, 3));
    uint32_t value = UNTOUCHED;
    EXPECT_EQ(load_initrd_from_media_path(nullptr, &value, 0xFFFFFFFF), EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_initrd_from_media_path(&value, nullptr, 0xFFFFFFFF), EFI_INVALID_PARAMETER);
    EXPECT_EQ(value, UNTOUCHED);
    EXPECT_TRUE(fw.call_log().empty());
}

// Every way the load can end other than with a disk: none at all (success, address and size 0),
// or a failure that writes no output. Either way nothing is printed and nothing stays held.
TEST(initrd_rows, without_a_disk_or_on_failure_nothing_is_printed_or_held) {
    struct row {
        const char* what;
        std::function<void(fake::firmware&, fake::load_file2_provider&)> set_up;
        EFI_STATUS status; // EFI_SUCCESS: no disk
        uint32_t limit = 0xFFFFFFFF;
    } rows[] = {
        {"LocateDevicePath finds no provider",
         [](auto& fw, auto&) { fw.fail_call(service::LocateDevicePath, 1, EFI_NOT_FOUND); },
         EFI_SUCCESS},
        {"LocateDevicePath fails otherwise",
         [](auto& fw, auto&) { fw.fail_call(service::LocateDevicePath, 1, EFI_INVALID_PARAMETER); },
         EFI_INVALID_PARAMETER},
        {"HandleProtocol finds no protocol",
         [](auto& fw, auto&) { fw.fail_call(service::HandleProtocol, 1, EFI_NOT_FOUND); },
         EFI_SUCCESS},
        {"HandleProtocol fails otherwise",
         [](auto& fw, auto&) { fw.fail_call(service::HandleProtocol, 1, EFI_UNSUPPORTED); },
         EFI_UNSUPPORTED},
        {"the size probe succeeds", [](auto&, auto& p) { p.answer_call(1, EFI_SUCCESS); },
         EFI_LOAD_ERROR},
        {"the size probe fails", [](auto&, auto& p) { p.answer_call(1, 0x80000007); },
         EFI_LOAD_ERROR},
        {"the size probe reports 0 bytes", [](auto&, auto& p) { p.report_size(0); },
         EFI_LOAD_ERROR},
        {"a size that whole pages cannot hold in 32 bits",
         [](auto&, auto& p) { p.report_size(0xFFFFF001); }, EFI_OUT_OF_RESOURCES},
        {"no room below the limit", [](auto&, auto&) {}, EFI_SUCCESS, RAM + 2 * EFI_PAGE_SIZE},
        {"a limit below all memory", [](auto&, auto&) {}, EFI_SUCCESS, RAM - 1},
        {"the allocation fails otherwise",
         [](auto& fw, auto&) { fw.fail_call(service::AllocatePages, 1, EFI_OUT_OF_RESOURCES); },
         EFI_OUT_OF_RESOURCES},
        {"the load fails", [](auto&, auto& p) { p.answer_call(2, 0x80000007); }, EFI_LOAD_ERROR},
        {"the load reports 0 bytes", [](auto&, auto& p) { p.report_loaded(0); }, EFI_SUCCESS},
        {"the load reports more bytes than the pages hold",
         [](auto&, auto& p) { p.report_loaded(3 * EFI_PAGE_SIZE + 1); }, EFI_LOAD_ERROR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fake::firmware fw; // each row on a fresh firmware, with the globals as at load
        write_stub_globals(globals_at_load);
        system_table = fw.system_table();
        fake::load_file2_provider provider(fw, INITRD_MEDIA_PATH,
                                           patterned_bytes(3 * EFI_PAGE_SIZE, 4));
        r.set_up(fw, provider);
        uint32_t address = UNTOUCHED, size = UNTOUCHED;
        EXPECT_EQ(load_initrd_from_media_path(&address, &size, r.limit), r.status);
        uint32_t expected = r.status == EFI_SUCCESS ? 0 : UNTOUCHED;
        EXPECT_EQ(address, expected);
        EXPECT_EQ(size, expected);
        EXPECT_EQ(fw.output_utf8(), "");
        EXPECT_EQ(fw.leaks(), "");
    }
    write_stub_globals(globals_at_load);
}

} // namespace
