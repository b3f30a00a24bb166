// The command line's rules, built from the rules rather than from the stub's code: the load
// options made into UTF-8 text, the argument splitter, the options and the graphics settings.
#pragma once

#include "efi/framebuffer_option.h"

#include <cstdint>
#include <optional>
#include <string>

namespace model {

// The command line made from the load options (units, count) when its buffer is allocated: its
// text, the length the buffer is sized for, and the safe cut when the line reached 1024 bytes.
struct command_line {
    std::string text;
    uint32_t length;
    std::optional<uint32_t> cut_to;
};
command_line from_load_options(const char16_t* units, size_t count);

// The first position at or after at that holds no white space (0x09-0x0D, 0x20 or 0xA0).
size_t skip_white_space(const std::string& text, size_t at);

// One argument cut from a text (a writable copy, terminator included) at position at: the text
// is changed as the splitter changes it.
struct argument {
    std::string name;
    std::optional<std::string> value;
    size_t next; // where the next argument starts, white space skipped
};
argument split_argument(std::string& text, size_t at);

struct options {
    int32_t log_level;
    uint8_t nokaslr, efi_spare, noinitrd, nochunk, novamap, disable_pci_dma;
    framebuffer_settings framebuffer;
};

// The options after parsing the command line from the options before.
options parse(const std::string& command_line, options before);

void apply_framebuffer_items(const std::string& text, framebuffer_settings& request);

} // namespace model
