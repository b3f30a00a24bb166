/*
 * Runs load_files_from_option and find_firmware_tree against a fake firmware and a fake file
 * system, and checks more than the returned values. The file system's journal shows which files
 * were opened, read and closed and in what order, while the firmware's call counts and leak report
 * show how pages were taken and given back. Successful loads leave their pages to the test, which
 * releases them before it looks for leaks. Most tests use a fixture with one firmware; the table
 * of failures builds a new one for each row, because its faults are numbered by call.
 */
#include "efi/tree_sources.h"

#include "efi/memory.h"
#include "fdt/libfdt.h"
#include "tests/unit/efi/page_calls.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/fake_firmware/fake_files.h"

#include <cstring>
#include <functional>

namespace {

using fake::file_call;
using fake::service;
using fake::to_utf8;

constexpr uint64_t RAM = fake::DEFAULT_RAM_START;
constexpr uint64_t RAM_END = RAM + fake::DEFAULT_RAM_PAGES * EFI_PAGE_SIZE;
// Outputs start with this value so that a test can tell "not written" from a written 0, which is a
// real answer for both address and size.
constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;

struct result {
    EFI_STATUS status;
    uint32_t address = UNTOUCHED;
    uint32_t size = UNTOUCHED;
};

// The 8 is the length of the prefix in bytes: four UTF-16 units of two bytes, without the
// terminator. By default both limits are the same, so there is no lower limit to try first. This
// stands outside the fixture so that the table of failures can pass its own firmware.
result load(fake::firmware& fw, const std::u16string& options, uint32_t soft = 0xFFFFFFFF,
            uint32_t hard = 0xFFFFFFFF) {
    fw.set_load_options(options);
    result r;
    r.status =
        load_files_from_option(fw.loaded_image(), u"dtb=", 8, soft, hard, &r.address, &r.size);
    return r;
}

// The bytes at an address, which may be page 0: the compiler is not told what it holds.
const uint8_t* bytes_at(uint32_t address) {
    auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    // The empty asm hides where the pointer came from. Otherwise the compiler could see a null
    // pointer for address 0 and assume that it is never read.
    asm("" : "+r"(bytes));
    return bytes;
}

class tree_sources_test : public stub_test {
  protected:
    // This name hides the free function inside the fixture, hence the :: in the call below.
    result load(const std::u16string& options, uint32_t soft = 0xFFFFFFFF,
                uint32_t hard = 0xFFFFFFFF) {
        return ::load(fw, options, soft, hard);
    }
    // The names handed to Open since the journal had `from` entries.
    std::vector<std::string> opened_since(size_t from) const {
        std::vector<std::string> names;
        // The space after Open keeps "OpenVolume" out of the list. An empty file name is
        // journalled as "Open " and comes back as an empty string.
        for (size_t i = from; i < fs.journal().size(); ++i)
            if (fs.journal()[i].rfind("Open ", 0) == 0) names.push_back(fs.journal()[i].substr(5));
        return names;
    }
    // Built after the base class's firmware and destroyed before it, as it holds on to that
    // firmware's device.
    fake::file_system fs{fw};
};

// The prefix must match in case and have at least one unit after it: "x dtb=" ends with the prefix
// and still loads nothing. Finding nothing is a success with address and size 0, not an error.
TEST_F(tree_sources_test, options_without_an_occurrence_load_nothing) {
    for (const std::u16string& options :
         {std::u16string(), std::u16string(u"quiet"), std::u16string(u"dtb"),
          std::u16string(u"x dtb="), std::u16string(u"DTB=a.dtb")}) {
        result r = load(options);
        EXPECT_EQ(r.status, EFI_SUCCESS) << to_utf8(options);
        EXPECT_EQ(r.address, 0u);
        EXPECT_EQ(r.size, 0u);
    }
    // Options without an address hold nothing, whatever size they claim.
    fw.loaded_image()->LoadOptions = nullptr;
    fw.loaded_image()->LoadOptionsSize = 64;
    uint32_t address = UNTOUCHED, size = UNTOUCHED;
    EXPECT_EQ(load_files_from_option(fw.loaded_image(), u"dtb=", 8, 0xFFFFFFFF, 0xFFFFFFFF,
                                     &address, &size),
              EFI_SUCCESS);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);

    // The volume is not even looked up until an occurrence is found, so a boot without the option
    // costs no file access.
    EXPECT_TRUE(fs.journal().empty());
    EXPECT_EQ(fw.calls(service::HandleProtocol), 0u);
    EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
    EXPECT_EQ(fw.output_utf8(), "");
}

// Either output pointer being null, or a negative prefix length, is refused. The options do name a
// file, so an argument check that came too late would show up in the call log or the journal.
TEST_F(tree_sources_test, bad_arguments_are_refused_before_any_firmware_call) {
    fw.set_load_options(u"dtb=a.dtb");
    uint32_t value = UNTOUCHED;
    const EFI_LOADED_IMAGE_PROTOCOL* image = fw.loaded_image();
    EXPECT_EQ(load_files_from_option(image, u"dtb=", 8, ~0u, ~0u, nullptr, &value),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_files_from_option(image, u"dtb=", 8, ~0u, ~0u, &value, nullptr),
              EFI_INVALID_PARAMETER);
    uint32_t size = UNTOUCHED;
    EXPECT_EQ(load_files_from_option(image, u"dtb=", -2, ~0u, ~0u, &value, &size),
              EFI_INVALID_PARAMETER);
    // This variable was the valid output in both null-pointer calls as well, so it also shows that
    // neither of them wrote its other output.
    EXPECT_EQ(value, UNTOUCHED);
    EXPECT_EQ(size, UNTOUCHED);
    EXPECT_TRUE(fw.call_log().empty());
    EXPECT_TRUE(fs.journal().empty());
}

// Leading separators of either kind are dropped from a name and the remaining slashes become
// backslashes. A name ends at a space, newline or NUL, but not at a tab, carriage return or quote.
// The search resumes behind each name, so "dtb=dtb=a.dtb" is one file called "dtb=a.dtb". Rows
// with embedded NULs give their length explicitly, since a plain literal would stop at the first
// one: "quiet", the NUL and "dtb=a.dtb" make 5 + 1 + 9 = 15.
TEST_F(tree_sources_test, every_occurrence_names_a_file_wherever_it_stands) {
    const std::u16string a255(255, u'a');
    struct row {
        std::u16string options;
        std::vector<std::u16string> names; // as Open receives them
    } rows[] = {
        {u"dtb=/boot/a.dtb", {u"boot\\a.dtb"}},
        {u"dtb=\\/\\boot/sub\\a.dtb", {u"boot\\sub\\a.dtb"}},
        {u"console=ttyS0 dtb=a.dtb quiet", {u"a.dtb"}},
        {u"xdtb=a.dtb", {u"a.dtb"}},
        {std::u16string(u"quiet\0dtb=a.dtb", 15), {u"a.dtb"}},
        {u"\"dtb=a.dtb\"", {u"a.dtb\""}},
        {u"dtb=a.dtb dtb=b.dtb", {u"a.dtb", u"b.dtb"}},
        {u"dtb=a.dtb\ndtb=b.dtb", {u"a.dtb", u"b.dtb"}},
        {u"dtb=dtb=a.dtb", {u"dtb=a.dtb"}},
        {u"dtb=a\tb dtb=c\rd", {u"a\tb", u"c\rd"}},
        // An occurrence right before a terminator or the end names the empty file.
        {u"dtb= dtb=a.dtb", {u"", u"a.dtb"}},
        {std::u16string(u"dtb=\0dtb=\n", 10), {u"", u""}},
        {u"dtb=//", {u""}},
        // At most 255 units; the search goes on in the rest of a longer name.
        {u"dtb=" + a255 + u"dtb=b.dtb", {a255, u"b.dtb"}},
        {u"dtb=" + a255 + u"a", {a255}},
        {u"dtb=" + a255.substr(1) + u" dtb=b.dtb", {a255.substr(1), u"b.dtb"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(to_utf8(r.options));
        std::vector<std::string> expected;
        for (const std::u16string& name : r.names) {
            // Each file holds one byte, so the loaded size below equals the number of files: two
            // names must give 2.
            fs.add_file(name, {0x5A});
            expected.push_back(to_utf8(name));
        }
        // The journal runs on through all rows, so each row looks from here onwards.
        size_t from = fs.journal().size();
        result got = load(r.options);
        ASSERT_EQ(got.status, EFI_SUCCESS);
        EXPECT_EQ(opened_since(from), expected);
        EXPECT_EQ(got.size, r.names.size());
        // The size comes first and the address second.
        release_pages(got.size, got.address);
    }
    EXPECT_EQ(fw.leaks(), "");
}

TEST_F(tree_sources_test, files_lie_back_to_back_in_an_area_that_moves_when_its_pages_grow) {
    // Different seeds give each file its own bytes, so a file copied to the wrong offset or over
    // its neighbour fails the comparison.
    std::vector<uint8_t> a = patterned_bytes(100, 1), b = patterned_bytes(200, 2),
                         c = patterned_bytes(5000, 3);
    fs.add_file(u"a.dtb", a);
    fs.add_file(u"b.dtb", b);
    fs.add_file(u"c.dtb", fake::fake_file{.content = c, .read_chunk = 2048}); // read in pieces

    result two = load(u"dtb=a.dtb dtb=b.dtb");
    ASSERT_EQ(two.status, EFI_SUCCESS);
    EXPECT_EQ(two.size, 300u);
    EXPECT_EQ(fw.calls(service::AllocatePages), 1u); // the second file fits the first page
    ASSERT_EQ(fw.page_blocks().size(), 1u);
    EXPECT_EQ(fw.page_blocks()[0].size, EFI_PAGE_SIZE);
    EXPECT_EQ(std::memcmp(bytes_at(two.address), a.data(), 100), 0);
    EXPECT_EQ(std::memcmp(bytes_at(two.address) + 100, b.data(), 200), 0);
    release_pages(two.size, two.address);

    size_t from = fs.journal().size();
    // The counts include the first load, so the second is measured from here.
    uint32_t allocations = fw.calls(service::AllocatePages);
    result three = load(u"dtb=a.dtb dtb=b.dtb dtb=c.dtb");
    ASSERT_EQ(three.status, EFI_SUCCESS);
    EXPECT_EQ(three.size, 5300u);
    // One page is taken for a.dtb, and b.dtb fits into it. Adding c.dtb makes 5300 bytes, which
    // need two pages and so a second, larger area.
    EXPECT_EQ(fw.calls(service::AllocatePages) - allocations, 2u);
    // The first page was given back once its 300 bytes had moved.
    ASSERT_EQ(fw.page_blocks().size(), 1u);
    EXPECT_EQ(fw.page_blocks()[0].address, three.address);
    EXPECT_EQ(fw.page_blocks()[0].size, 2 * EFI_PAGE_SIZE);
    EXPECT_EQ(std::memcmp(bytes_at(three.address), a.data(), 100), 0);
    EXPECT_EQ(std::memcmp(bytes_at(three.address) + 100, b.data(), 200), 0);
    EXPECT_EQ(std::memcmp(bytes_at(three.address) + 300, c.data(), 5000), 0);

    // One volume for all files; each file closed before the next is opened; each Read asks for
    // all that remains.
    std::vector<std::string> journal(fs.journal().begin() + from, fs.journal().end());
    // The fake hands over at most 2048 bytes of c.dtb per Read, so the requests shrink from 5000
    // to 2952 and then 904. A loader that expected one Read to fill the buffer would fail here.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100",
                           "Close a.dtb", "Open b.dtb", "GetInfo b.dtb 592", "Read b.dtb 200",
                           "Close b.dtb", "Open c.dtb", "GetInfo c.dtb 592", "Read c.dtb 5000",
                           "Read c.dtb 2952", "Read c.dtb 904", "Close c.dtb", "Close root"}));
    release_pages(three.size, three.address);
    EXPECT_EQ(fw.leaks(), "");
}

TEST_F(tree_sources_test, empty_files_add_nothing_and_take_no_pages) {
    fs.add_file(u"e1", std::vector<uint8_t>{});
    fs.add_file(u"e2", std::vector<uint8_t>{});
    fs.add_file(u"a.dtb", patterned_bytes(10, 5));
    result none = load(u"dtb=e1 dtb=e2");
    // The same answer as for options that name no file. The size is what tells whether anything
    // was loaded, since an area may really lie at address 0.
    EXPECT_EQ(none.status, EFI_SUCCESS);
    EXPECT_EQ(none.address, 0u);
    EXPECT_EQ(none.size, 0u);
    EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
    EXPECT_EQ(fs.journal(),
              (std::vector<std::string>{"OpenVolume", "Open e1", "GetInfo e1 592", "Close e1",
                                        "Open e2", "GetInfo e2 592", "Close e2", "Close root"}));

    // An empty file before the first real one must not start an area, and one after it must not
    // disturb the area already there.
    result one = load(u"dtb=e1 dtb=a.dtb dtb=e2");
    EXPECT_EQ(one.status, EFI_SUCCESS);
    EXPECT_EQ(one.size, 10u);
    EXPECT_EQ(std::memcmp(bytes_at(one.address), patterned_bytes(10, 5).data(), 10), 0);
    release_pages(one.size, one.address);
    EXPECT_EQ(fw.leaks(), "");
}

TEST_F(tree_sources_test, the_area_stays_below_the_soft_limit_unless_memory_runs_out_there) {
    fs.add_file(u"a.dtb", patterned_bytes(5000, 6));
    // Limits are the last usable byte, not the first one beyond. The 5000 bytes take two pages,
    // placed as high as the limit allows, at RAM + 0xF000 to RAM + 0x10FFF, so the area ends at
    // RAM + 0x11000.
    const uint32_t soft = RAM + 0x10FFF;
    struct row {
        const char* what;
        uint32_t soft, hard;
        EFI_STATUS soft_fault; // of the first allocation; EFI_SUCCESS for none
        EFI_STATUS status;
        uint64_t end; // of the area
        uint32_t allocations;
    } rows[] = {
        {"room below the soft limit", soft, 0xFFFFFFFF, EFI_SUCCESS, EFI_SUCCESS, RAM + 0x11000, 1},
        {"out of resources below it", soft, 0xFFFFFFFF, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, RAM_END,
         2},
        {"any other failure stands", soft, 0xFFFFFFFF, EFI_NOT_FOUND, EFI_NOT_FOUND, 0, 1},
        {"a soft limit not below the hard one", 0xFFFFFFFF, soft, EFI_SUCCESS, EFI_SUCCESS,
         RAM + 0x11000, 1},
    };
    // A second allocation, up to the hard limit, follows only when the first one ran out of
    // resources. In the last row the hard limit is the lower one, so it is used at once and there
    // is nothing to retry.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        uint32_t before = fw.calls(service::AllocatePages);
        // Calls are numbered from 1 over the life of the firmware, so the next allocation is
        // before + 1, not 1.
        if (r.soft_fault != EFI_SUCCESS)
            fw.fail_call(service::AllocatePages, before + 1, r.soft_fault);
        result got = load(u"dtb=a.dtb", r.soft, r.hard);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(fw.calls(service::AllocatePages) - before, r.allocations);
        if (got.status == EFI_SUCCESS) {
            EXPECT_EQ(got.address + 2 * EFI_PAGE_SIZE, r.end);
            release_pages(got.size, got.address);
        }
        EXPECT_EQ(fw.leaks(), "");
    }
}

// Boards with RAM at 0 may be granted page 0 for the area: it is held, grown and given back like
// any other range.
TEST_F(tree_sources_test, an_area_at_page_0_is_copied_when_it_grows_and_given_back) {
    // Page 0 stands alone in this map, so a two-page area cannot stay there and has to move to
    // RAM.
    fw.set_memory_map({{EfiConventionalMemory, 0, 1}, {EfiConventionalMemory, RAM, 0x100}});
    std::vector<uint8_t> a = patterned_bytes(100, 1), c = patterned_bytes(5000, 3);
    fs.add_file(u"a.dtb", a);
    fs.add_file(u"c.dtb", c);
    page_calls log(fw);

    log.grant_below_limit_at(1, 0);
    result one = load(u"dtb=a.dtb");
    ASSERT_EQ(one.status, EFI_SUCCESS);
    EXPECT_EQ(one.address, 0u);
    EXPECT_EQ(one.size, 100u);
    // A plain pointer to address 0 would be null to the compiler, which is why the comparison goes
    // through bytes_at.
    EXPECT_EQ(std::memcmp(bytes_at(0), a.data(), 100), 0);
    release_pages(one.size, one.address);
    EXPECT_EQ(fw.leaks(), "");

    log.grant_below_limit_at(1, 0);
    // The total of 5100 bytes needs two pages, so the 100 bytes at page 0 are copied out. Code
    // that took address 0 to mean "no area yet" would lose them.
    result grown = load(u"dtb=a.dtb dtb=c.dtb");
    ASSERT_EQ(grown.status, EFI_SUCCESS);
    EXPECT_EQ(grown.size, 5100u);
    EXPECT_EQ(std::memcmp(bytes_at(grown.address), a.data(), 100), 0);
    EXPECT_EQ(std::memcmp(bytes_at(grown.address) + 100, c.data(), 5000), 0);
    ASSERT_EQ(fw.page_blocks().size(), 1u); // page 0 went back once its bytes had moved
    EXPECT_EQ(fw.page_blocks()[0].address, grown.address);
    release_pages(grown.size, grown.address);
    EXPECT_EQ(fw.leaks(), "");

    log.grant_below_limit_at(1, 0);
    // The failure comes while page 0 is held. Clean-up that tested the address instead of the size
    // would skip it and leak the page.
    EXPECT_EQ(load(u"dtb=a.dtb dtb=missing.dtb").status, EFI_NOT_FOUND);
    EXPECT_EQ(fw.leaks(), "");
}

// Each failure: its status and message, the handles closed in order (file, then root), and every
// page given back; the outputs are not written.
TEST(tree_sources_rows, every_failure_closes_and_releases_what_it_held) {
    struct row {
        const char* what;
        std::u16string options;
        // Runs after a.dtb and big.dtb have been added, so a row can add more files or plan a
        // fault by call number.
        std::function<void(fake::firmware&, fake::file_system&)> set_up;
        EFI_STATUS status;
        std::string message;
        std::vector<std::string> journal;
        uint32_t releases; // FreePages calls: with no leak left, none gave back a range twice
    } rows[] = {
        {"the device has no file system",
         u"dtb=a.dtb",
         [](auto& fw, auto&) { fw.loaded_image()->DeviceHandle = fw.image_handle(); },
         EFI_UNSUPPORTED,
         "Failed to handle fs_proto",
         {},
         0},
        {"HandleProtocol fails",
         u"dtb=a.dtb",
         [](auto& fw, auto&) { fw.fail_call(service::HandleProtocol, 1, EFI_INVALID_PARAMETER); },
         EFI_INVALID_PARAMETER,
         "Failed to handle fs_proto",
         {},
         0},
        {"OpenVolume fails",
         u"dtb=a.dtb",
         [](auto&, auto& fs) { fs.fail_call(file_call::OpenVolume, 1, EFI_DEVICE_ERROR); },
         EFI_DEVICE_ERROR,
         "Failed to open volume",
         {"OpenVolume"},
         0},
        {"the second file cannot be opened",
         u"dtb=a.dtb dtb=/no/such.dtb",
         [](auto&, auto&) {},
         EFI_NOT_FOUND,
         "Failed to open file: no\\such.dtb",
         {"OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100", "Close a.dtb",
          "Open no\\such.dtb", "Close root"},
         1},
        {"the second file cannot be sized",
         u"dtb=a.dtb dtb=big.dtb",
         [](auto&, auto& fs) { fs.fail_call(file_call::GetInfo, 2, EFI_DEVICE_ERROR); },
         EFI_DEVICE_ERROR,
         "Failed to get file info",
         {"OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100", "Close a.dtb",
          "Open big.dtb", "GetInfo big.dtb 592", "Close big.dtb", "Close root"},
         1},
        {"the area cannot grow",
         u"dtb=a.dtb dtb=big.dtb",
         [](auto& fw, auto&) { fw.fail_call(service::AllocatePages, 2, EFI_OUT_OF_RESOURCES); },
         EFI_OUT_OF_RESOURCES,
         "Failed to allocate memory for files",
         {"OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100", "Close a.dtb",
          "Open big.dtb", "GetInfo big.dtb 592", "Close big.dtb", "Close root"},
         1},
        {"a file of 4 GiB",
         u"dtb=huge.dtb",
         [](auto&, auto& fs) {
             // Cut to 32 bits this size would be 0 and the file would pass for an empty one.
             fs.add_file(u"huge.dtb",
                         fake::fake_file{.content = {1}, .reported_size = 0x100000000});
         },
         EFI_OUT_OF_RESOURCES,
         "Failed to allocate memory for files",
         {"OpenVolume", "Open huge.dtb", "GetInfo huge.dtb 592", "Close huge.dtb", "Close root"},
         0},
        {"a size that wraps 64 bits when added",
         u"dtb=a.dtb dtb=huge.dtb",
         [](auto&, auto& fs) {
             // Added to the 100 bytes of a.dtb this wraps to 99, which would seem to fit the page
             // already held.
             fs.add_file(u"huge.dtb",
                         fake::fake_file{.content = {1}, .reported_size = ~uint64_t{0}});
         },
         EFI_OUT_OF_RESOURCES,
         "Failed to allocate memory for files",
         {"OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100", "Close a.dtb",
          "Open huge.dtb", "GetInfo huge.dtb 592", "Close huge.dtb", "Close root"},
         1},
        {"a file that carries the area's pages past 4 GiB",
         u"dtb=a.dtb dtb=huge.dtb",
         [](auto&, auto& fs) {
             // With the 100 bytes of a.dtb the total is 0xFFFFF001, which still fits 32 bits.
             // Rounded up to whole pages it is 0x100000000, which does not, so it is refused
             // without asking the firmware.
             fs.add_file(u"huge.dtb",
                         fake::fake_file{.content = {1}, .reported_size = 0xFFFFF000 - 99});
         },
         EFI_OUT_OF_RESOURCES,
         "Failed to allocate memory for files",
         {"OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100", "Close a.dtb",
          "Open huge.dtb", "GetInfo huge.dtb 592", "Close huge.dtb", "Close root"},
         1},
        {"the largest area 32 bits can span is asked of the firmware",
         u"dtb=a.dtb dtb=huge.dtb",
         [](auto&, auto& fs) {
             // One byte less than the row above: the total is 0xFFFFF000, already a whole number
             // of pages. The message is the same, but the status is now the firmware's own
             // EFI_NOT_FOUND, which shows that the request reached it.
             fs.add_file(u"huge.dtb",
                         fake::fake_file{.content = {1}, .reported_size = 0xFFFFF000 - 100});
         },
         EFI_NOT_FOUND,
         "Failed to allocate memory for files",
         {"OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100", "Close a.dtb",
          "Open huge.dtb", "GetInfo huge.dtb 592", "Close huge.dtb", "Close root"},
         1},
        {"a read fails after the area grew",
         u"dtb=a.dtb dtb=big.dtb",
         [](auto&, auto& fs) { fs.fail_call(file_call::Read, 2, EFI_DEVICE_ERROR); },
         EFI_DEVICE_ERROR,
         "Failed to read file",
         {"OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100", "Close a.dtb",
          "Open big.dtb", "GetInfo big.dtb 592", "Read big.dtb 5000", "Close big.dtb",
          "Close root"},
         2},
        // Firmware opens a folder as a file, and its Read lists the entries.
        {"a name that leads to a folder",
         u"dtb=a.dtb dtb=/boot/trees",
         [](auto&, auto& fs) {
             // The open itself succeeds, and the folder is recognised after GetInfo. The journal
             // has no Read, so a listing of its entries can never end up in the area as if it were
             // a tree.
             fs.add_folder(u"boot\\trees");
             fs.add_file(u"boot\\trees\\b.dtb", patterned_bytes(200, 9));
         },
         EFI_NOT_FOUND,
         "Failed to open file: boot\\trees",
         {"OpenVolume", "Open a.dtb", "GetInfo a.dtb 592", "Read a.dtb 100", "Close a.dtb",
          "Open boot\\trees", "GetInfo boot\\trees 592", "Close boot\\trees", "Close root"},
         1},
        {"an empty folder",
         u"dtb=empty",
         [](auto&, auto& fs) { fs.add_folder(u"empty"); },
         EFI_NOT_FOUND,
         "Failed to open file: empty",
         {"OpenVolume", "Open empty", "GetInfo empty 592", "Close empty", "Close root"},
         0},
        {"a file shorter than its size",
         u"dtb=short.dtb",
         [](auto&, auto& fs) {
             // The first Read asks for 300 bytes and gets 100, and the second asks for 200 and
             // gets none. A Read that succeeds with no bytes has to end the load, or the loop
             // would never finish.
             fs.add_file(u"short.dtb",
                         fake::fake_file{.content = patterned_bytes(100, 7), .reported_size = 300});
         },
         EFI_LOAD_ERROR,
         "Failed to read file",
         {"OpenVolume", "Open short.dtb", "GetInfo short.dtb 592", "Read short.dtb 300",
          "Read short.dtb 200", "Close short.dtb", "Close root"},
         1},
        {"a read that claims more than it was asked for",
         u"dtb=over.dtb",
         [](auto&, auto& fs) {
             // The Read claims 101 bytes of the 100 asked for. Subtracting that from an unsigned
             // remainder would wrap to a huge count, so the claim is refused.
             fs.add_file(u"over.dtb",
                         fake::fake_file{.content = patterned_bytes(100, 8), .read_surplus = 1});
         },
         EFI_LOAD_ERROR,
         "Failed to read file",
         {"OpenVolume", "Open over.dtb", "GetInfo over.dtb 592", "Read over.dtb 100",
          "Close over.dtb", "Close root"},
         1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fake::firmware fw; // each row on a fresh firmware, with the globals as at load
        // The saved globals include system_table, so they are written back first and the pointer
        // to this row's firmware is set afterwards.
        write_stub_globals(globals_at_load);
        system_table = fw.system_table();
        fake::file_system fs(fw);
        fs.add_file(u"a.dtb", patterned_bytes(100, 1));
        fs.add_file(u"big.dtb", patterned_bytes(5000, 2));
        r.set_up(fw, fs);
        result got = load(fw, r.options);
        EXPECT_EQ(got.status, r.status);
        // A failed load leaves both outputs alone, even in rows where a.dtb had already been
        // loaded.
        EXPECT_EQ(got.address, UNTOUCHED);
        EXPECT_EQ(got.size, UNTOUCHED);
        // Compares the whole output, so a second message or a missing line end fails too.
        EXPECT_EQ(fw.output_utf8(), "EFI stub: ERROR: " + r.message + "\r\n");
        EXPECT_EQ(fs.journal(), r.journal);
        EXPECT_EQ(fw.calls(service::FreePages), r.releases);
        EXPECT_EQ(fw.leaks(), "");
    }
    // No fixture cleans up here, and system_table still points to the last row's firmware, which
    // is gone by now.
    write_stub_globals(globals_at_load);
}

// A tree at an 8-byte aligned address, as the firmware publishes it.
struct firmware_tree {
    // Room for 256 bytes, which is ample for a tree with nothing but a root node.
    uint64_t words[32];
    firmware_tree() { EXPECT_EQ(fdt_create_empty_tree(words, sizeof words), 0); }
};

TEST_F(tree_sources_test, the_firmware_tree_is_taken_when_its_header_is_sound) {
    uint32_t size = UNTOUCHED;
    EXPECT_EQ(find_firmware_tree(&size), nullptr); // no table: no message
    EXPECT_EQ(fw.output_utf8(), "");

    firmware_tree tree;
    int other;
    // A table with another GUID is added first, so taking the first entry without comparing GUIDs
    // would fail.
    fw.add_configuration_table({1, 2, 3, {4}}, &other);
    fw.add_configuration_table(EFI_DTB_TABLE_GUID, tree.words);
    // The result is the published address itself, not a copy, and the size is the total given in
    // the tree's header.
    EXPECT_EQ(find_firmware_tree(&size), tree.words);
    EXPECT_EQ(size, fdt_totalsize(tree.words));
    EXPECT_EQ(fw.output_utf8(), "");
}

TEST_F(tree_sources_test, a_firmware_tree_with_a_bad_header_is_passed_over_with_a_message) {
    firmware_tree bad_magic, unaligned;
    // Flips the first byte of the magic number, 0xD0 to 0x2F, and leaves the rest of the header as
    // it was.
    reinterpret_cast<uint8_t*>(bad_magic.words)[0] ^= 0xFF;
    // Moves an intact tree up by 4 bytes, so that its alignment is the one thing wrong with it.
    // The ranges overlap, which calls for memmove, and the last 4 bytes are left out to stay
    // inside the buffer.
    std::memmove(reinterpret_cast<uint8_t*>(unaligned.words) + 4, unaligned.words,
                 sizeof unaligned.words - 4);
    for (void* blob : {static_cast<void*>(bad_magic.words),
                       static_cast<void*>(reinterpret_cast<uint8_t*>(unaligned.words) + 4)}) {
        // Without this the second pass would also see the first one's message and the exact
        // comparison would fail.
        fw.clear_output();
        fw.add_configuration_table(EFI_DTB_TABLE_GUID, blob);
        uint32_t size = UNTOUCHED;
        EXPECT_EQ(find_firmware_tree(&size), nullptr);
        // A refused tree leaves the size unwritten, so callers have to check the pointer before
        // they use it.
        EXPECT_EQ(size, UNTOUCHED);
        EXPECT_EQ(
            fw.output_utf8(),
            "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n");
    }
}

} // namespace
