// Fuzzes the command line: UTF-16 load options made into the UTF-8 command line, and command
// lines parsed for options and split into arguments. The load options and every pool block are
// exact heap blocks, so the sanitizer sees any access past them; the command line must be the
// load options' own text, cut only where it may be cut.
#include "efi/options.h"
#include "efi/shared_state.h"
#include "tests/host/efi/host_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using host_firmware::pool_sizes;

void fail(const char* what) {
    std::fprintf(stderr, "options: %s\n", what);
    std::abort();
}

bool is_white_space(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// The load options as UTF-8 up to the first NUL or line feed, written independently: lone
// surrogates as U+FFFD, a high surrogate that ends the options dropped. A lone high surrogate
// is counted as three bytes but written only with four bytes of room, so its presence makes
// the text possibly shorter than the count near the end.
std::string expected_text(const char16_t* units, size_t count, bool* lone_high) {
    std::string out;
    *lone_high = false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = units[i];
        if (cp == 0 || cp == 0x0A) break;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 == count) break;
            if (units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
            else
                cp = 0xFFFD, *lone_high = true;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        int extra = cp < 0x80 ? 0 : cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
        static const uint8_t leads[] = {0x00, 0xC0, 0xE0, 0xF0};
        out += static_cast<char>(leads[extra] | (cp >> (6 * extra)));
        for (int k = extra - 1; k >= 0; --k)
            out += static_cast<char>(0x80 | (cp >> (6 * k) & 0x3F));
    }
    return out;
}

void check_load_options(const uint8_t* data, size_t size) {
    // The options end exactly at the end of their block, with no terminator of their own.
    char16_t* units = static_cast<char16_t*>(std::malloc(size ? size : 1));
    std::memcpy(units, data, size);
    EFI_LOADED_IMAGE_PROTOCOL image = {};
    image.LoadOptions = units;
    image.LoadOptionsSize = static_cast<uint32_t>(size);
    int32_t line_size = -1;
    char* line = load_options_to_utf8(&image, &line_size);
    if (!line) fail("no command line");
    size_t length = std::strlen(line);
    if (length > 1023 || line_size > 1024) fail("longer than 1023 bytes");
    if (line_size != static_cast<int32_t>(pool_sizes[line])) fail("size out is not the buffer's");

    bool lone_high;
    std::string full = expected_text(units, size / 2, &lone_high);
    if (lone_high) {
        if (line_size < static_cast<int32_t>(length + 1)) fail("size out below the text");
        if (full.compare(0, length, line) != 0) fail("not a leading part of the options' text");
    } else if (full.size() <= 1023) {
        if (full != line) fail("not the load options' text");
        if (line_size != static_cast<int32_t>(length + 1)) fail("size out is not the length + 1");
    } else {
        // Cut at the start of a white space outside double quotes, and at the last one whose
        // byte lies below 1024.
        if (full.compare(0, length, line) != 0) fail("the cut line is not a leading part");
        auto outside_quotes = [&](size_t at) {
            size_t quotes = 0;
            for (size_t i = 0; i < at; ++i)
                quotes += full[i] == '"';
            return quotes % 2 == 0;
        };
        if (length && !(is_white_space(full[length]) && outside_quotes(length)))
            fail("cut at a place that is no white space outside quotes");
        for (size_t at = length + 1; at < 1024; ++at)
            if (is_white_space(full[at]) && outside_quotes(at)) fail("cut short of the last place");
    }
    system_table->BootServices->FreePool(line);
    std::free(units);
}

void check_command_line(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    std::string before = text;
    if (parse_boot_options(text.c_str()) != EFI_SUCCESS) fail("parse failed");
    if (text != before) fail("the command line was changed");
    if (log_level != 7 && log_level != 4 && log_level != 10) fail("log level out of range");

    // The arguments, split in an exact copy: each step moves on and stays inside the copy.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    char* end = copy + text.size();
    for (char* p = skip_white_space(copy); *p;) {
        char* name;
        char* value;
        char* next = split_next_argument(p, &name, &value);
        if (next <= p || next > end) fail("split did not move on inside the text");
        if (name < copy || name > end || (value && (value < copy || value > end)))
            fail("name or value outside the text");
        p = next;
    }
    std::free(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    system_table = host_firmware::table();
    log_level = 7;
    if (data[0] & 1)
        check_load_options(data + 1, size - 1);
    else
        check_command_line(data + 1, size - 1);
    if (!pool_sizes.empty()) fail("a pool block was not freed");
    return 0;
}
