// Fuzzes the stub's text handling against models of its rules (options_model, value_parsers_model
// and console_model, built independently of the stub): the UTF-16 load options made into the
// UTF-8 command line, command lines parsed for options and split into arguments, the value
// parsers, and the console's UTF-8 to UTF-16 output with the levelled messages. Texts, load
// options and pool blocks are exact heap blocks, so the sanitizer sees any access past them.
//
// Input: byte 0 holds the mode (bits 0-1) and whether the pool allocation fails (bit 2); byte 1
// holds the mode's settings; the rest is the text.
#include "efi/console.h"
#include "efi/options.h"
#include "efi/shared_state.h"
#include "efi/value_parsers.h"
#include "tests/host/efi/console_model.h"
#include "tests/host/efi/host_firmware.h"
#include "tests/host/efi/options_model.h"
#include "tests/host/efi/value_parsers_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using host_firmware::console_texts;
using host_firmware::pool_sizes;

enum mode { LOAD_OPTIONS, COMMAND_LINE, VALUE_PARSERS, CONSOLE };

void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "options: %s, for the text \"%.60s\"\n", what, text.c_str());
    std::abort();
}

// A NUL-terminated copy of the text in a block of exactly its size.
std::unique_ptr<char, decltype(&std::free)> exact_copy(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return {copy, &std::free};
}

void check_load_options(const uint8_t* data, size_t size, bool allocation_fails, bool null) {
    // The options end exactly at the end of their block, with no terminator of their own.
    char16_t* units = static_cast<char16_t*>(std::malloc(size ? size : 1));
    std::memcpy(units, data, size);
    EFI_LOADED_IMAGE_PROTOCOL image = {};
    image.LoadOptions = null ? nullptr : units;
    image.LoadOptionsSize = static_cast<uint32_t>(size);
    model::command_line expected = model::from_load_options(units, null ? 0 : size / 2);
    const std::string& shown = expected.text;

    int32_t line_size = -1;
    char* line = load_options_to_utf8(&image, &line_size);
    std::vector<std::u16string> message;
    if (expected.cut_to)
        message =
            model::stub_log(STUB_ERROR "ERROR: Command line is too long: truncated to %s bytes\n",
                            std::to_string(*expected.cut_to), 7)
                .chunks;
    if (console_texts != message) fail("not the message about a long line", shown);
    if (allocation_fails) {
        if (line || line_size != -1) fail("a line without its buffer", shown);
    } else {
        if (!line) fail("no command line", shown);
        if (std::string(line) != expected.text) fail("not the load options' text", shown);
        if (line_size != static_cast<int32_t>(expected.length + 1) ||
            pool_sizes[line] != expected.length + 1)
            fail("the size is not the counted length + 1", shown);
        system_table->BootServices->FreePool(line);
    }
    std::free(units);
}

model::options current_options() {
    return {log_level,   opt_nokaslr, opt_efi_spare,       opt_noinitrd,
            opt_nochunk, opt_novamap, opt_disable_pci_dma, framebuffer_request};
}

bool same(const model::options& a, const model::options& b) {
    const framebuffer_settings &f = a.framebuffer, &g = b.framebuffer;
    return a.log_level == b.log_level && a.nokaslr == b.nokaslr && a.efi_spare == b.efi_spare &&
           a.noinitrd == b.noinitrd && a.nochunk == b.nochunk && a.novamap == b.novamap &&
           a.disable_pci_dma == b.disable_pci_dma && f.kind == g.kind &&
           f.mode_or_width == g.mode_or_width && f.height == g.height &&
           f.pixel_format == g.pixel_format && f.depth == g.depth;
}

// Every option global starts from the settings byte, so that an option that leaves a global
// as it was is told apart from one that writes the value it happened to hold.
void set_options(uint8_t settings) {
    static const int32_t levels[] = {7, 4, 10, 0};
    log_level = levels[settings >> 6];
    opt_nokaslr = settings & 1;
    opt_noinitrd = settings >> 1 & 1;
    opt_nochunk = settings >> 2 & 1;
    opt_novamap = settings >> 3 & 1;
    opt_disable_pci_dma = settings >> 4 & 1;
    opt_efi_spare = settings >> 5 & 1;
    framebuffer_request = {settings & 7u, 0x11111111, 0x22222222, 0x33333333, 0x44};
}

void check_command_line(const std::string& text, uint8_t settings, bool allocation_fails) {
    set_options(settings);
    model::options before = current_options();
    model::options expected = allocation_fails ? before : model::parse(text, before);
    auto line = exact_copy(text);
    EFI_STATUS status = parse_boot_options(line.get());
    if (status != (allocation_fails ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS))
        fail("not the allocation's status", text);
    if (!same(current_options(), expected)) fail("not the options of the command line", text);
    if (text != line.get()) fail("the command line was changed", text);

    // The arguments of the whole text, as the model cuts them; the splitter may change nothing
    // but the bytes that the model turns into terminators.
    std::string cut = text;
    auto copy = exact_copy(text);
    char* p = skip_white_space(copy.get());
    size_t at = model::skip_white_space(text, 0);
    if (p != copy.get() + at) fail("not the first argument", text);
    while (*p) {
        model::argument arg = model::split_argument(cut, at);
        char* name;
        char* value;
        p = split_next_argument(p, &name, &value);
        if (name != arg.name || !value != !arg.value || (value && value != *arg.value))
            fail("not the argument's name and value", text);
        at = arg.next;
        if (p != copy.get() + at) fail("not the next argument", text);
    }
    if (std::memcmp(copy.get(), cut.c_str(), text.size() + 1) != 0)
        fail("the split text holds other bytes", text);
}

// Settings: the list's capacity (bits 0-3), no end out for the size (bit 6), no value out for
// the item (bit 7).
void check_value_parsers(const std::string& text, uint8_t settings) {
    auto copy = exact_copy(text);
    const char* start = copy.get();
    constexpr int32_t UNTOUCHED = 0x5EED5EED;

    model::int_item item = model::read_int_item(text, 0);
    const char* cursor = start;
    int32_t value = UNTOUCHED;
    int result = parse_int_item(&cursor, (settings & 0x80) ? nullptr : &value);
    if (result != item.result || cursor != start + item.cursor) fail("wrong integer item", text);
    if (!(settings & 0x80) && value != (item.stored ? item.value : UNTOUCHED))
        fail("wrong integer item's value", text);

    int32_t capacity = settings & 15;
    model::int_list list = model::read_int_list(text, capacity, UNTOUCHED);
    std::unique_ptr<int32_t[]> array(new int32_t[list.array.size()]);
    std::fill_n(array.get(), list.array.size(), UNTOUCHED);
    const char* end = parse_int_list(start, capacity, array.get());
    if (end != start + list.end || !std::equal(list.array.begin(), list.array.end(), array.get()))
        fail("wrong integer list", text);

    model::number size = model::read_size(text);
    end = nullptr;
    uint64_t bytes = parse_size_with_suffix(start, (settings & 0x40) ? nullptr : &end);
    if (bytes != size.value || ((settings & 0x40) ? end != nullptr : end != start + size.end))
        fail("wrong size", text);
}

// Settings: the log level (bits 0-2), the start of the message (bits 3-6), and whether the text
// is the message's own (bit 7) or its "%s" argument.
void check_console(const std::string& text, uint8_t settings) {
    console_texts.clear();
    console_write_utf8(exact_copy(text).get());
    if (console_texts != model::console_chunks(text)) fail("wrong console chunks", text);

    static const int32_t levels[] = {7, 4, 10, 0, -1, 3, 6, 8};
    static const char* const heads[] = {
        "",        STUB_PLAIN, "\0010", "\0011", "\0012", STUB_ERROR, STUB_WARNING, "\0015",
        STUB_INFO, STUB_DEBUG, "\0018", "\0019", "\001",  "\001C",    "\001\001",   "\xC3"};
    log_level = levels[settings & 7];
    std::string format = heads[settings >> 3 & 15];
    bool own_text = settings & 0x80;
    if (own_text) {
        for (char c : text)
            format += c == '%' ? std::string("%%") : std::string(1, c);
    } else {
        format += "%s";
    }
    model::logged expected = model::stub_log(format, text, log_level);
    console_texts.clear();
    auto message = exact_copy(format);
    auto argument = exact_copy(text);
    int result = stub_log(message.get(), argument.get());
    if (result != expected.result) fail("wrong message length", format);
    if (console_texts != expected.chunks) fail("wrong message output", format);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    system_table = host_firmware::table();
    host_firmware::keep_console = true;
    console_texts.clear();
    log_level = 7;
    bool allocation_fails = data[0] & 4;
    host_firmware::allocations_left = allocation_fails ? 0 : -1;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    text = text.substr(0, text.find('\0'));
    switch (data[0] & 3) {
    case LOAD_OPTIONS:
        check_load_options(data + 2, size - 2, allocation_fails, data[1] & 1);
        break;
    case COMMAND_LINE:
        check_command_line(text, data[1], allocation_fails);
        break;
    case VALUE_PARSERS:
        check_value_parsers(text, data[1]);
        break;
    case CONSOLE:
        check_console(text, data[1]);
        break;
    }
    if (!pool_sizes.empty()) fail("a pool block was not freed", text);
    return 0;
}
