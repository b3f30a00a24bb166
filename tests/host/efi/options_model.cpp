#include "tests/host/efi/options_model.h"

#include "tests/host/efi/utf16_model.h"
#include "tests/host/efi/value_parsers_model.h"

#include <algorithm>
#include <vector>

namespace model {

namespace {

constexpr size_t LINE_LIMIT = 1024; // bytes of the command line with its terminator

bool is_space(char c) {
    uint8_t b = static_cast<uint8_t>(c);
    return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0xA0;
}

std::vector<std::string> items_of(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(list.substr(start, comma - start));
    items.push_back(list.substr(start));
    return items;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A resolution item: width "x" height, and "-rgb", "-bgr" or "-" depth, or nothing more.
bool apply_resolution(const std::string& item, framebuffer_settings& request) {
    if (item.empty() || !is_digit(item[0])) return false;
    number width = read_unsigned(item, 0, 10);
    if (item.compare(width.end, 1, "x") != 0 || !is_digit(item[width.end + 1])) return false;
    number height = read_unsigned(item, width.end + 1, 10);
    std::string suffix = item.substr(height.end);
    int32_t format = -1;
    uint8_t depth = 0;
    if (suffix == "-rgb") {
        format = 0;
    } else if (suffix == "-bgr") {
        format = 1;
    } else if (suffix.size() > 1 && suffix[0] == '-' && is_digit(suffix[1])) {
        number bits = read_unsigned(item, height.end + 1, 10);
        if (bits.end != item.size()) return false;
        depth = static_cast<uint8_t>(bits.value);
    } else if (!suffix.empty()) {
        return false;
    }
    request = {FRAMEBUFFER_RESOLUTION, static_cast<uint32_t>(width.value),
               static_cast<uint32_t>(height.value), format, depth};
    return true;
}

} // namespace

size_t skip_white_space(const std::string& text, size_t at) {
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

command_line from_load_options(const char16_t* units, size_t count) {
    // The units that count: up to the first NUL or line feed, without a high surrogate that is
    // the last unit of the options.
    std::u16string counted;
    bool ended = false;
    for (size_t i = 0; i < count && !ended; ++i) {
        ended = units[i] == 0 || units[i] == u'\n';
        if (!ended) counted += units[i];
    }
    if (!ended && !counted.empty() && counted.back() >= 0xD800 && counted.back() <= 0xDBFF)
        counted.pop_back();
    std::string full = utf8_of_utf16(counted.c_str(), UINT64_MAX).bytes;

    command_line line = {{}, static_cast<uint32_t>(full.size()), {}};
    if (full.size() >= LINE_LIMIT) {
        // The last white space outside double quotes (ASCII units only) among the bytes counted
        // until the count reached the limit.
        uint32_t cut = 0;
        bool quoted = false;
        for (size_t i = 0; i < LINE_LIMIT; ++i) {
            uint8_t b = static_cast<uint8_t>(full[i]);
            if (b == '"') quoted = !quoted;
            if (!quoted && (b == ' ' || (b >= 0x09 && b <= 0x0D))) cut = static_cast<uint32_t>(i);
        }
        line.length = cut;
        line.cut_to = cut;
    }
    line.text = utf8_of_utf16(counted.c_str(), line.length).bytes;
    return line;
}

argument split_argument(std::string& text, size_t at) {
    bool quoted = text[at] == '"';
    size_t start = at + quoted, end = start;
    std::optional<size_t> equals;
    for (bool in_quotes = quoted; text[end] && (in_quotes || !is_space(text[end])); ++end) {
        if (text[end] == '=' && !equals) equals = end;
        if (text[end] == '"') in_quotes = !in_quotes;
    }
    // The bytes that become terminators: after the name, a closing quote, the argument's end.
    std::optional<size_t> value_start;
    if (equals) {
        text[*equals] = 0;
        value_start = *equals + 1;
        if (text[*value_start] == '"') {
            ++*value_start;
            if (text[end - 1] == '"') text[end - 1] = 0;
        }
    }
    if (quoted && text[end - 1] == '"') text[end - 1] = 0;
    size_t next = end;
    if (text[end]) text[next++] = 0;

    argument arg = {text.c_str() + start, {}, skip_white_space(text, next)};
    if (value_start) arg.value = text.c_str() + *value_start;
    return arg;
}

void apply_framebuffer_items(const std::string& text, framebuffer_settings& request) {
    for (const std::string& item : items_of(text)) {
        if (starts_with(item, "mode=")) {
            number mode = read_unsigned(item, 5, 0);
            if (mode.end == item.size()) {
                request.kind = FRAMEBUFFER_MODE_NUMBER;
                request.mode_or_width = static_cast<uint32_t>(mode.value);
            }
        } else if (item == "auto") {
            request.kind = FRAMEBUFFER_AUTO;
        } else if (item == "list") {
            request.kind = FRAMEBUFFER_LIST;
        } else {
            apply_resolution(item, request);
        }
    }
}

options parse(const std::string& command_line, options o) {
    std::string text = command_line.substr(0, LINE_LIMIT - 1);
    for (size_t at = skip_white_space(text, 0); at < text.size() && text[at];) {
        argument arg = split_argument(text, at);
        at = arg.next;
        const std::string& name = arg.name;
        if (name == "--" && !arg.value) break;
        if (name == "nokaslr") o.nokaslr = 1;
        if (name == "quiet") o.log_level = 4;
        if (name == "noinitrd") o.noinitrd = 1;
        if (name == "efi" && arg.value) {
            std::vector<std::string> items = items_of(*arg.value);
            auto has = [&](const char* word) {
                return std::find(items.begin(), items.end(), word) != items.end();
            };
            o.nochunk = has("nochunk");
            o.novamap = has("novamap");
            o.efi_spare = 0;
            if (has("disable_early_pci_dma")) o.disable_pci_dma = 1;
            if (has("no_disable_early_pci_dma")) o.disable_pci_dma = 0;
            if (has("debug")) o.log_level = 10;
        }
        if (name == "video" && arg.value && starts_with(*arg.value, "efifb:"))
            apply_framebuffer_items(arg.value->substr(6), o.framebuffer);
    }
    return o;
}

} // namespace model
