/*
 * Feeds UTF-16 load options and command line text to the stub's option code and checks the
 * resulting UTF-8 text, the split arguments and the global option variables. The path runs from
 * load_options_to_utf8, which returns a pool buffer the caller frees, to parse_boot_options, which
 * reads a line and sets globals such as log_level and framebuffer_request. Those globals keep
 * their values between calls, so loops over several lines reset them before each parse. Splitting
 * and list matching are also tested directly, on plain strings without the fake firmware.
 */
#include "efi/options.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/support/guarded_bytes.h"

namespace {

using fake::service;
using fake::to_utf8;

class options_test : public stub_test {
  protected:
    // The command line made from the units (their byte count given, or all of them).
    std::string command_line(const std::u16string& units, std::optional<uint32_t> size = {}) {
        // The size counts bytes, not units, so a caller can offer half a unit or hide units that
        // are present.
        fw.set_load_options(units, size);
        int32_t size_out = -1;
        char* line = load_options_to_utf8(fw.loaded_image(), &size_out);
        if (!line) {
            // ASSERT_NE cannot be used here because it returns void and this helper returns a
            // string; the failure is recorded and an empty string handed back.
            ADD_FAILURE() << "no command line";
            return {};
        }
        // The copy is needed because the buffer is freed below. It stops at the first zero byte,
        // so comparing its length with size_out also shows that the reported size, 6 for "quiet",
        // counts exactly one terminator.
        std::string text(line);
        EXPECT_EQ(size_out, static_cast<int32_t>(text.size() + 1));
        // The buffer is exactly as large as the text and its terminator.
        EXPECT_EQ(fw.pool_blocks().size(), 1u);
        // Block 0 is the line's buffer only while the test holds no other pool memory, which is
        // why the line is freed before returning.
        EXPECT_EQ(fw.pool_blocks()[0].size, text.size() + 1);
        EXPECT_EQ(fw.pool_blocks()[0].type, EfiLoaderData);
        fw.system_table()->BootServices->FreePool(line);
        return text;
    }
};

// The embedded NUL needs the explicit length 10, or the string would already end at "quiet". A
// surrogate pair becomes one four-byte character, while a lone surrogate becomes U+FFFD (EF BF BD)
// and the unit after it is kept.
TEST_F(options_test, load_options_become_utf8_up_to_a_nul_or_line_feed) {
    struct row {
        std::u16string units;
        std::string expected;
    } rows[] = {
        {u"quiet", "quiet"},
        {std::u16string(u"quiet\0more", 10), "quiet"},
        {u"quiet\nmore", "quiet"},
        {u"a\rb\tc", "a\rb\tc"},
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {{0xD83D, 0xDE00, u'x'}, "\xF0\x9F\x98\x80x"},
        {{0xDE00, u'x'}, "\xEF\xBF\xBDx"},
        {{0xD83D, u'x'}, "\xEF\xBF\xBDx"},
        {{u'x', 0xD83D}, "x"}, // a high surrogate that ends the options is dropped
        {u"\"quoted words\" b", "\"quoted words\" b"},
    };
    for (const row& r : rows)
        EXPECT_EQ(command_line(r.units), r.expected) << to_utf8(r.units);
}

TEST_F(options_test, empty_or_missing_load_options_give_the_empty_line) {
    EXPECT_EQ(command_line(u"ab", 0), "");
    // One byte is less than a unit, so nothing is read; with 3 bytes below, 3 / 2 = 1 unit remains
    // and the line is "a".
    EXPECT_EQ(command_line(u"ab", 1), "");
    EXPECT_EQ(command_line(u"ab", 3), "a"); // whole units only
    fw.loaded_image()->LoadOptions = nullptr;
    // A size without a pointer must not lead to a read; the result is still an allocated buffer of
    // one byte, which the caller has to free.
    fw.loaded_image()->LoadOptionsSize = 8;
    int32_t size = 0;
    char* line = load_options_to_utf8(fw.loaded_image(), &size);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(parse_boot_options(line), EFI_SUCCESS);
    fw.system_table()->BootServices->FreePool(line);
    EXPECT_EQ(fw.leaks(), "");
}

TEST_F(options_test, options_without_a_terminator_are_read_no_further_than_their_size) {
    // The units end at a page that may not be read.
    for (const std::u16string& units : {std::u16string(u"nokaslr"), std::u16string(u"x\u00E9")}) {
        auto* first = reinterpret_cast<const uint8_t*>(units.data());
        size_t size = units.size() * 2;
        guarded_bytes placed(std::vector<uint8_t>(first, first + size));
        fw.loaded_image()->LoadOptions = placed.data();
        fw.loaded_image()->LoadOptionsSize = static_cast<uint32_t>(size);
        int32_t line_size;
        char* line = load_options_to_utf8(fw.loaded_image(), &line_size);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line, to_utf8(units));
        fw.system_table()->BootServices->FreePool(line);
    }
}

TEST_F(options_test, long_lines_are_cut_at_the_last_white_space_outside_quotes) {
    // 1023 bytes is the longest text that stays whole: with its terminator it fills 1024 bytes.
    std::u16string exact(1023, u'a');
    EXPECT_EQ(command_line(exact), std::string(1023, 'a'));
    EXPECT_EQ(fw.output_utf8(), "");

    // 5 + 1019 = 1024 bytes, one too many. The cut falls at the only space, at offset 2, so "bb"
    // goes as well although it would have fitted.
    std::u16string over = u"aa bb" + std::u16string(1019, u'c');
    EXPECT_EQ(command_line(over), "aa");
    EXPECT_EQ(fw.output_utf8(),
              "EFI stub: ERROR: Command line is too long: truncated to 2 bytes\r\n");

    // Output accumulates across calls, so the first message has to be cleared before the next
    // exact comparison. Without any white space there is no place to cut, and the whole line is
    // dropped.
    fw.clear_output();
    EXPECT_EQ(command_line(std::u16string(1024, u'x')), "");
    EXPECT_EQ(fw.output_utf8(),
              "EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n");

    // White space inside quotes never cuts; the white space that reaches 1024 bytes does.
    std::u16string quoted = u"a \"b c" + std::u16string(1100, u'd');
    EXPECT_EQ(command_line(quoted), "a");
    // 2 + 1021 = 1023 bytes come before the second space. That space is byte 1024 and serves as
    // the cut itself, so all the text in front of it survives.
    std::u16string space_at_limit = u"a " + std::u16string(1021, u'f') + u" g";
    EXPECT_EQ(command_line(space_at_limit), "a " + std::string(1021, 'f'));

    // Multi-byte characters count their UTF-8 bytes: 511 of 2 bytes stay, 512 are cut.
    EXPECT_EQ(command_line(u"x" + std::u16string(511, 0x00E9)).size(), 1023u);
    // 2 + 511 * 2 = 1024 bytes, so the line is cut back to the space after "x".
    EXPECT_EQ(command_line(u"x " + std::u16string(511, 0x00E9)), "x");
}

TEST_F(options_test, allocation_failures_are_returned) {
    fw.set_load_options(u"quiet");
    fw.fail_every_call(service::AllocatePool, EFI_OUT_OF_RESOURCES);
    // 77 is a marker: a failed conversion must leave the caller's size alone. The failure stays in
    // force for parse_boot_options below, which then changes no log level and prints nothing.
    int32_t size = 77;
    EXPECT_EQ(load_options_to_utf8(fw.loaded_image(), &size), nullptr);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(parse_boot_options("quiet nokaslr"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(log_level, 7);
    EXPECT_EQ(fw.output_utf8(), "");
}

// An absent value and an empty one are different results: "a" gives no value, "a=" gives "".
struct arguments {
    std::string name;
    std::optional<std::string> value;
    std::string rest;
    bool operator==(const arguments&) const = default;
};

std::ostream& operator<<(std::ostream& out, const arguments& a) {
    return out << "[" << a.name << "] [" << a.value.value_or("(none)") << "] [" << a.rest << "]";
}

// Only a quote that opens the argument or its value is removed; one in the middle stays, though it
// still protects white space. The first "=" outside such inner quotes ends the name, so "a=b=c"
// has the value "b=c". Byte A0 counts as white space even as the second half of a UTF-8 character,
// which leaves C2 in the name.
TEST(split_next_argument, cuts_name_value_and_quotes) {
    struct row {
        std::string text;
        arguments expected;
    } rows[] = {
        {"quiet", {"quiet", {}, ""}},
        {"quiet  next", {"quiet", {}, "next"}},
        {"a=b c", {"a", "b", "c"}},
        {"a= c", {"a", "", "c"}},
        {"a=b=c", {"a", "b=c", ""}},
        {"a=\"b c\" d", {"a", "b c", "d"}},
        {"\"a=b c\" d", {"a", "b c", "d"}},
        {"\"efi=novamap,debug\"", {"efi", "novamap,debug", ""}},
        {"a=\"b\"c d", {"a", "b\"c", "d"}},
        {"\"a\"", {"a", {}, ""}},
        {"\"", {"", {}, ""}},
        {"a\"b c\"=d e", {"a\"b c\"", "d", "e"}},
        {"\"x=\"", {"x", "", ""}},
        {"a\xA0"
         "b",
         {"a", {}, "b"}},
        {"a\xC2\xA0"
         "b",
         {"a\xC2", {}, "b"}},
        {"a\t\r\n\v\fb", {"a", {}, "b"}},
    };
    for (const row& r : rows) {
        // The split writes terminators into the text and returns pointers into it, so it needs a
        // writable copy that outlives the comparison.
        std::vector<char> text(r.text.begin(), r.text.end());
        text.push_back(0);
        char* name = nullptr;
        char* value = nullptr;
        char* rest = split_next_argument(text.data(), &name, &value);
        arguments got = {name, value ? std::optional<std::string>(value) : std::nullopt, rest};
        EXPECT_EQ(got, r.expected) << r.text;
    }
}

// A match must span from one comma or end of the list to the next, so longer items that merely
// begin or end with the word do not count. Empty items are stepped over.
TEST(option_list_contains, matches_whole_items) {
    struct row {
        const char* list;
        const char* word;
        int expected;
    } rows[] = {
        {"novamap", "novamap", 1},  {"novamap,debug", "debug", 1}, {"novamap,debug", "novamap", 1},
        {"novamap2", "novamap", 0}, {"xnovamap", "novamap", 0},    {"a,,novamap,", "novamap", 1},
        {"", "novamap", 0},         {"nova", "novamap", 0},        {"debug,nochunk2", "nochunk", 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(option_list_contains(r.list, r.word), r.expected) << r.list << " " << r.word;
}

// The option globals after parsing a command line.
struct option_values {
    // These defaults are what the globals hold when no option has changed them; a row names only
    // its differences.
    int32_t log_level = 7;
    uint8_t nokaslr = 1, efi_spare = 0, noinitrd = 0, nochunk = 0, novamap = 0, pci_dma = 0;
    bool operator==(const option_values&) const = default;
};

std::ostream& operator<<(std::ostream& out, const option_values& v) {
    // The unary plus promotes uint8_t to int; otherwise the flags would print as control
    // characters.
    return out << "log " << v.log_level << " nokaslr " << +v.nokaslr << " spare " << +v.efi_spare
               << " noinitrd " << +v.noinitrd << " nochunk " << +v.nochunk << " novamap "
               << +v.novamap << " pci " << +v.pci_dma;
}

option_values current_options() {
    // The values are matched to the fields by position, so this order must follow the declarations
    // in option_values; two swapped flags would still compile.
    return {log_level,   opt_nokaslr, opt_efi_spare,      opt_noinitrd,
            opt_nochunk, opt_novamap, opt_disable_pci_dma};
}

TEST_F(options_test, arguments_set_the_option_globals_in_order) {
    auto with = [](auto change) {
        option_values v;
        change(v);
        return v;
    };
    // Later arguments override earlier ones for the log level, but no_disable_early_pci_dma beats
    // its opposite in either order within one list. A bare "--" ends parsing, while "--=x" does
    // not. The line of 1017 + 6 = 1023 bytes is still read to its end.
    struct row {
        std::string line;
        option_values expected;
    } rows[] = {
        {"", {}},
        {"  \t ", {}},
        {"unknown root=/dev/sda", {}},
        {"quiet", with([](auto& v) { v.log_level = 4; })},
        {"nokaslr=0", {}},
        {"noinitrd=yes", with([](auto& v) { v.noinitrd = 1; })},
        {"-- quiet", {}},
        {"--=x quiet", with([](auto& v) { v.log_level = 4; })},
        {"efi", {}},
        {"efi=", with([](auto& v) { v.efi_spare = 0; })},
        {"efi=novamap efi=debug", with([](auto& v) { v.log_level = 10; })},
        {"efi=novamap,nochunk", with([](auto& v) { v.novamap = v.nochunk = 1; })},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
        {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
        {"efi=disable_early_pci_dma efi=debug",
         with([](auto& v) { v.pci_dma = 1, v.log_level = 10; })},
        {"efi=debug quiet", with([](auto& v) { v.log_level = 4; })},
        {"quiet efi=debug", with([](auto& v) { v.log_level = 10; })},
        {"efi=novamap2 efi=xnovamap", {}},
        {"\"efi=novamap,debug\"", with([](auto& v) { v.novamap = 1, v.log_level = 10; })},
        {"efi=\"novamap debug\"", {}},
        {"efi=\"novamap,debug\"", with([](auto& v) { v.novamap = 1, v.log_level = 10; })},
        {"EFI=novamap Quiet", {}},
        {"quiet\xA0noinitrd", with([](auto& v) { v.log_level = 4, v.noinitrd = 1; })},
        {std::string(1017, 'x') + " quiet", with([](auto& v) { v.log_level = 4; })},
        {std::string(1018, 'x') + " quiet", {}}, // "quie" lies within the 1023 bytes
    };
    for (const row& r : rows) {
        // Options only change what they name, so each row starts from the load-time values. The
        // restore comes first, as system_table and the spare flag are then set on top of it.
        write_stub_globals(globals_at_load);
        system_table = fw.system_table();
        opt_efi_spare = 1; // so that "efi=" shows that it clears the flag
        option_values expected = r.expected;
        // Rows are written with the flag at 0, the result of any "efi=" argument. Lines without
        // one must leave the 1 set above, and so must "efi" without a value and the upper-case
        // "EFI=".
        if (r.line.find("efi=") == std::string::npos) expected.efi_spare = 1;
        std::string line = r.line;
        EXPECT_EQ(parse_boot_options(line.c_str()), EFI_SUCCESS) << r.line;
        EXPECT_EQ(current_options(), expected) << r.line;
        EXPECT_EQ(line, r.line) << "the command line is not changed";
        EXPECT_EQ(fw.leaks(), "") << r.line;
    }
    EXPECT_EQ(parse_boot_options(nullptr), EFI_SUCCESS);
    // Equal counts over all rows show that the working buffer is freed after each parse, and that
    // the null line leaves none behind.
    EXPECT_EQ(fw.calls(service::AllocatePool), fw.calls(service::FreePool));
}

TEST_F(options_test, video_options_reach_the_graphics_settings) {
    struct row {
        std::string line;
        uint32_t kind;
    } rows[] = {
        {"video=efifb:list", 4},
        {"video=efifb", 0},
        {"video=vesafb:list", 0},
        {"video", 0},
        {"video=efifb:auto video=efifb:list", 4},
        {"video=\"efifb:mode=1\"", 1},
    };
    for (const row& r : rows) {
        // The request outlives a parse, so without this reset a row expecting 0 would see the kind
        // left by the row before. Within one line the later option wins, as "auto" followed by
        // "list" gives 4.
        framebuffer_request = {};
        EXPECT_EQ(parse_boot_options(r.line.c_str()), EFI_SUCCESS);
        EXPECT_EQ(framebuffer_request.kind, r.kind) << r.line;
    }
}

TEST(efi_spare_flag_clear, inverts_the_lowest_bit) {
    opt_efi_spare = 0;
    EXPECT_EQ(efi_spare_flag_clear(), 1);
    opt_efi_spare = 1;
    EXPECT_EQ(efi_spare_flag_clear(), 0);
    // No fixture restores the globals for this test, so the flag is put back by hand.
    opt_efi_spare = 0;
}

TEST(adjust_load_options, leaves_the_options_unchanged) {
    const CHAR16* options = u"dtb=a";
    const CHAR16* before = options;
    // Five units of 2 bytes. The pointer itself is compared, so handing back an equal copy would
    // fail too.
    uint32_t size = 10;
    adjust_load_options(&options, &size);
    EXPECT_EQ(options, before);
    EXPECT_EQ(size, 10u);
}

} // namespace
