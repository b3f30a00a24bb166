/*
 * Sends text through the stub's console functions to a fake output that records each OutputString
 * call as a separate string, so the tests see where text is split as well as what arrives.
 * stub_log() filters by level, writes a prefix for marked messages and then the formatted text in
 * UTF-16 chunks. The recording accumulates, so cases in a loop clear it first.
 */
#include "efi/console.h"
#include "tests/unit/efi/stub_test.h"

namespace {

using console_test = stub_test;
using chunks = std::vector<std::u16string>;

TEST_F(console_test, utf8_becomes_utf16_chunks) {
    // Bytes that do not form valid UTF-8 go out as one unit each. This covers the overlong C0 80,
    // the surrogate ED A0 80 and F4 90 80 80, which lies above U+10FFFF. In C3 C3 A9 the first
    // byte goes out alone and decoding resumes at the second, giving E9.
    struct row {
        std::string text;
        chunks expected;
    } rows[] = {
        {"", {}},
        {"a\nb", {u"a\r\nb"}},
        {"\r\n", {u"\r\r\n"}},
        {"\xE2\x82\xAC", {u"\u20AC"}},
        {"\xF0\x9F\x98\x80", {{0xD83D, 0xDE00}}},
        {"\xF4\x8F\xBF\xBF", {{0xDBFF, 0xDFFF}}},
        {"\xF4\x90\x80\x80", {{0xF4, 0x90, 0x80, 0x80}}},
        {"\xED\xA0\x80", {{0xED, 0xA0, 0x80}}},
        {"\xC0\x80", {{0xC0, 0x80}}},
        {"\xE0\x80\x80", {{0xE0, 0x80, 0x80}}},
        {"\xC3x", {{0xC3, u'x'}}},
        {"\xC3\xC3\xA9", {{0xC3, 0xE9}}},
        {"\x80", {{0x80}}},
        {"\xF8\xFC\xFE\xFF", {{0xF8, 0xFC, 0xFE, 0xFF}}},
        {"\xE2\x82", {{0xE2, 0x82}}}, // cut short by the terminator
        {std::string(125, 'a'), {std::u16string(125, u'a')}},
        {std::string(126, 'a'), {std::u16string(126, u'a')}},
        {std::string(127, 'a'), {std::u16string(126, u'a'), u"a"}},
        {std::string(125, 'a') + "\nb", {std::u16string(125, u'a') + u"\r\n", u"b"}},
        {std::string(126, 'a') + "\nb", {std::u16string(126, u'a'), u"\r\nb"}},
        {std::string(125, 'a') + "\xF0\x9F\x98\x80!",
         {std::u16string(125, u'a') + std::u16string{0xD83D, 0xDE00}, u"!"}},
    };
    // A chunk is closed once it holds 126 units, checked before the next character. After 125
    // units a line end or surrogate pair still fits whole, making 127; after 126 it starts the
    // next chunk.
    for (const row& r : rows) {
        fw.clear_output();
        console_write_utf8(r.text.c_str());
        EXPECT_EQ(fw.output(), r.expected) << r.text;
    }
}

TEST_F(console_test, utf16_text_goes_to_con_out_unchanged) {
    EXPECT_EQ(console_write_utf16(u"x\u00E9"), EFI_SUCCESS);
    // The write above was the first call, so the second one fails and its text is not recorded.
    fw.fail_call(fake::service::OutputString, 2, EFI_UNSUPPORTED);
    EXPECT_EQ(console_write_utf16(u"lost"), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.output(), chunks{u"x\u00E9"});
}

TEST_F(console_test, messages_are_filtered_by_level) {
    // A message is shown if its level is below log_level; text without a level acts like level -1.
    // Digits 8 and 9 are no levels, so their markers are printed as text. The literals are split
    // after "\x01" because a following digit would join the escape.
    struct row {
        int32_t log_level;
        const char* message;
        int result;
        chunks expected;
    } rows[] = {
        {7,
         STUB_ERROR "ERROR: Failed to open volume\n",
         29,
         {u"EFI stub: ", u"ERROR: Failed to open volume\r\n"}},
        {7, STUB_INFO "info\n", 5, {u"EFI stub: ", u"info\r\n"}},
        {7, STUB_DEBUG "DEBUG: hidden\n", 0, {}},
        {4, STUB_WARNING "WARNING: hidden\n", 0, {}},
        {4, STUB_ERROR "ERROR: shown\n", 13, {u"EFI stub: ", u"ERROR: shown\r\n"}},
        {10, STUB_DEBUG "DEBUG: shown\n", 13, {u"EFI stub: ", u"DEBUG: shown\r\n"}},
        {0,
         "\x01"
         "0level zero",
         0,
         {}},
        {0, "unmarked", 8, {u"unmarked"}},
        {0, STUB_PLAIN "plain", 5, {u"plain"}},
        {1,
         "\x01"
         "0level zero",
         10,
         {u"EFI stub: ", u"level zero"}},
        {-1, "unmarked", 0, {}},
        {-1, STUB_PLAIN "plain", 0, {}},
        {7,
         "\x01"
         "8eight",
         7,
         {u"\x01"
          "8eight"}},
        {0,
         "\x01"
         "9nine",
         6,
         {u"\x01"
          "9nine"}},
        {7, "\x01", 1, {u"\x01"}},
        {7, "\x01x", 2, {u"\x01x"}},
        {7, STUB_ERROR "", 0, {u"EFI stub: "}},
    };
    for (const row& r : rows) {
        fw.clear_output();
        log_level = r.log_level;
        // The result counts neither marker nor prefix, and a newline as one. Zero can mean a
        // hidden message or an empty one whose prefix was printed.
        EXPECT_EQ(stub_log(r.message), r.result) << r.message;
        EXPECT_EQ(fw.output(), r.expected) << r.message;
    }
}

TEST_F(console_test, messages_pass_their_arguments_to_the_formatter) {
    // The 18 counts UTF-8 bytes: the euro sign takes three and the newline one, before it becomes
    // "\r\n".
    EXPECT_EQ(stub_log(STUB_INFO "Mode %3u %c%c: %ls\n", 4u, '*', ' ', u"x\u20AC"), 18);
    EXPECT_EQ(fw.output_utf8(), "EFI stub: Mode   4 * : x\u20AC\r\n");
}

TEST_F(console_test, long_messages_are_cut_and_marked) {
    std::string exact(255, 'a');
    EXPECT_EQ(stub_log(STUB_ERROR "%s", exact.c_str()), 255);
    EXPECT_EQ(fw.output_utf8(), "EFI stub: " + exact);

    fw.clear_output();
    std::string longer(256, 'b');
    EXPECT_EQ(stub_log(STUB_ERROR "%s", longer.c_str()), -1);
    EXPECT_EQ(fw.output_utf8(), "EFI stub: " + std::string(255, 'b') + "[Message truncated]\r\n");

    // The cut falls inside a character of the text: its lead byte alone reaches the console.
    fw.clear_output();
    // 254 + 2 bytes are one more than the 255 that fit, so 0xA9 is lost.
    std::string cut = STUB_ERROR + std::string(254, 'c') + "\xC3\xA9";
    EXPECT_EQ(stub_log(cut.c_str()), -1);
    ASSERT_FALSE(fw.output().empty());
    std::u16string text;
    // Skips the prefix and joins the chunks, since text of this length is split.
    for (size_t i = 1; i < fw.output().size(); ++i)
        text += fw.output()[i];
    EXPECT_EQ(fw.output()[0], u"EFI stub: ");
    EXPECT_EQ(text, std::u16string(254, u'c') + u"\u00C3[Message truncated]\r\n");
}

} // namespace
