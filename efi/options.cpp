/*
 * Turns the image's UTF-16 load options into a bounded UTF-8 line, and reads option globals out of
 * such a line. Conversion measures first and then formats, so the buffer has exactly the size
 * needed. Parsing works on a private copy, because the splitter cuts arguments apart by writing
 * NULs into the text; each argument is then matched by name, and the value of "efi" is searched
 * item by item as a comma-separated list.
 */
#include "efi/options.h"

#include "efi/console.h"
#include "efi/formatter.h"
#include "efi/framebuffer_option.h"
#include "efi/shared_state.h"
#include "lib/char_class.h"
#include "lib/string.h"

namespace {

constexpr uint32_t COMMAND_LINE_LIMIT = 1024; // bytes with the terminator

// Takes an unsigned byte because it indexes a table: a plain char above 0x7F could be negative.
bool is_white_space(uint8_t c) {
    return char_class_table[c] & CHAR_SPACE;
}

// The UTF-8 length of the load options up to their first NUL or line feed, or up to the last
// white space outside double quotes when they reach the limit. It counts as the formatter's
// "%ls" writes, so that the formatter given this length stops at the same unit.
uint32_t command_line_length(const CHAR16* units, uint32_t count) {
    uint32_t length = 0;
    // The length before the latest unquoted white space, so a cut there drops the white space and
    // the whole argument after it. It stays 0, giving an empty line, when there was none.
    uint32_t safe_cut = 0;
    bool quoted = false;
    for (uint32_t i = 0; i < count;) {
        uint32_t u = units[i++];
        if (u <= 0x7F) {
            if (u == 0x00 || u == 0x0A) break;
            if (u == '"')
                quoted = !quoted;
            else if (is_white_space(static_cast<uint8_t>(u)) && !quoted)
                safe_cut = length;
            length += 1;
        } else if (u <= 0x7FF) {
            length += 2;
        } else if ((u & 0xFC00) != 0xD800) {
            length += 3;
        } else {
            if (i == count) break; // a high surrogate at the very end is dropped
            // A surrogate pair is one character of 4 bytes, as in D83D DE00; a high surrogate
            // without its partner counts 3 bytes and the unit after it is measured on its own.
            if ((units[i] & 0xFC00) == 0xDC00) {
                length += 4;
                ++i;
            } else {
                length += 3;
            }
        }
        // 1023 bytes still fit with the terminator; 1024 do not.
        if (length >= COMMAND_LINE_LIMIT) {
            stub_log(STUB_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                     safe_cut);
            return safe_cut;
        }
    }
    return length;
}

void apply_efi_items(const char* value) {
    // These two are assigned outright, so a later "efi=" argument without the word clears what an
    // earlier one set. The options below change only when their word is present.
    opt_nochunk = option_list_contains(value, "nochunk");
    opt_novamap = option_list_contains(value, "novamap");
    opt_efi_spare = 0;
    if (option_list_contains(value, "disable_early_pci_dma")) opt_disable_pci_dma = 1;
    // Tested second, so it wins over "disable_early_pci_dma" in the same list, whatever their
    // order there.
    if (option_list_contains(value, "no_disable_early_pci_dma")) opt_disable_pci_dma = 0;
    if (option_list_contains(value, "debug")) log_level = 10;
}

} // namespace

char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* size_out) {
    const CHAR16* units = static_cast<const CHAR16*>(image->LoadOptions);
    uint32_t count = image->LoadOptionsSize / 2;
    uint32_t length = (units && count) ? command_line_length(units, count) : 0;

    char* line;
    if (boot_services()->AllocatePool(EfiLoaderData, length + 1, reinterpret_cast<void**>(&line)))
        return nullptr;
    stub_snprintf(line, length + 1, "%.*ls", static_cast<int32_t>(length), units);
    *size_out = static_cast<int32_t>(length + 1);
    return line;
}

EFI_STATUS parse_boot_options(const char* command_line) {
    if (!command_line) return EFI_SUCCESS;
    uint32_t n = strnlen(command_line, COMMAND_LINE_LIMIT - 1);
    char* copy;
    EFI_STATUS status =
        boot_services()->AllocatePool(EfiLoaderData, n + 1, reinterpret_cast<void**>(&copy));
    if (status) return status;
    memcpy(copy, command_line, n);
    copy[n] = 0;

    for (char* p = skip_white_space(copy); *p;) {
        char* name;
        char* value;
        p = split_next_argument(p, &name, &value);
        // Only a bare "--" ends the options; "--=x" has a value and is passed over like an unknown
        // name.
        if (strcmp(name, "--") == 0 && !value) break;
        if (strcmp(name, "nokaslr") == 0) {
            opt_nokaslr = 1;
        } else if (strcmp(name, "quiet") == 0) {
            log_level = 4;
        } else if (strcmp(name, "noinitrd") == 0) {
            opt_noinitrd = 1;
        } else if (strcmp(name, "efi") == 0) {
            if (value) apply_efi_items(value);
        } else if (strcmp(name, "video") == 0) {
            // The value points into the private copy, which is freed after the loop.
            if (value && strncmp(value, "efifb:", strlen("efifb:")) == 0)
                parse_framebuffer_option(value + strlen("efifb:"));
        }
    }
    boot_services()->FreePool(copy);
    return EFI_SUCCESS;
}

char* split_next_argument(char* args, char** name, char** value) {
    bool quoted = *args == '"';
    char* s = quoted ? args + 1 : args;
    bool in_quotes = quoted;
    uint32_t i = 0;
    uint32_t equals = 0;
    // A separate flag, since an equals sign may stand at index 0: "=x" yields an empty name and
    // the value "x".
    bool has_equals = false;
    for (; s[i]; ++i) {
        if (is_white_space(static_cast<uint8_t>(s[i])) && !in_quotes) break;
        // Only the first equals sign splits, so "a=b=c" has the value "b=c".
        if (!has_equals && s[i] == '=') {
            equals = i;
            has_equals = true;
        } else if (s[i] == '"') {
            in_quotes = !in_quotes;
        }
    }

    char* rest = s + i;
    *name = s;
    *value = nullptr;
    // For video="a b" followed by quiet, the name ends at the equals sign, the value steps past
    // its opening quote, and the closing quote just before rest becomes the terminator, leaving "a
    // b".
    if (has_equals) {
        s[equals] = 0;
        *value = s + equals + 1;
        if (**value == '"') {
            ++*value;
            if (rest[-1] == '"') rest[-1] = 0;
        }
    }
    // rest is s only for a quoted argument, whose opening quote then lies just before it.
    if (quoted && rest[-1] == '"') rest[-1] = 0;

    // At the end of the text rest stays on the terminator, which ends the caller's loop.
    if (*rest) *rest++ = 0;
    return skip_white_space(rest);
}

char* skip_white_space(char* text) {
    while (is_white_space(static_cast<uint8_t>(*text)))
        ++text;
    return text;
}

int option_list_contains(const char* list, const char* word) {
    uint32_t length = strlen(word);
    for (const char* p = list; *p;) {
        // The word must fill the item: "debug" does not match "debugger". Comparing only at item
        // starts also keeps "disable_early_pci_dma" from matching inside its "no_" form.
        if (strncmp(p, word, length) == 0 && (p[length] == ',' || p[length] == 0)) return 1;
        while (*p && *p != ',')
            ++p;
        if (*p == ',') ++p;
    }
    return 0;
}

void adjust_load_options(const CHAR16** options, uint32_t* size) {}

// The flag must hold 0 or 1, since only its lowest bit is turned.
uint8_t efi_spare_flag_clear() {
    return opt_efi_spare ^ 1;
}
