/*
 * Cuts the text into lines in place and matches each against the known keywords. String settings
 * are stored as pointers into the text, so it must outlive the config. Parsing stops at the first
 * unreadable line, with the settings before it already stored.
 */
#include "tests/system/launcher/config.h"

#include "lib/number_parse.h"
#include "lib/string.h"

namespace launcher {
namespace {

// The value when line is "keyword value", else null.
const char* value_of(const char* line, const char* keyword) {
    size_t n = strlen(keyword);
    // The space check keeps "initrd" from matching an "initrd-fails" line.
    if (strncmp(line, keyword, n) != 0 || line[n] != ' ') return nullptr;
    return line + n + 1;
}

bool number(const char* text, uint64_t* value) {
    const char* end;
    *value = parse_unsigned(text, &end, 0);
    // Refuses an empty number or trailing characters, so "properties 12x" ends up as an unreadable
    // line.
    return end != text && *end == 0;
}

} // namespace

const char* parse_config(char* text, launch_config& c) {
    char* line = text;
    while (*line) {
        char* end = line;
        while (*end && *end != '\n')
            ++end;
        // Taken before the terminator is written: afterwards *end is zero, and parsing would stop
        // after the first line.
        char* next = *end ? end + 1 : end;
        if (end > line && end[-1] == '\r') --end;
        *end = 0;

        const char* v;
        uint64_t n;
        if (*line == 0) {
        } else if ((v = value_of(line, "image"))) {
            c.image = v;
        } else if ((v = value_of(line, "options"))) {
            c.options = v;
        } else if ((v = value_of(line, "initrd"))) {
            c.initrd = v;
        } else if ((v = value_of(line, "initrd-fails"))) {
            c.initrd = v;
            c.initrd_fails = true;
        } else if ((v = value_of(line, "seed"))) {
            c.seed = v;
        } else if ((v = value_of(line, "properties")) && number(v, &n)) {
            c.has_properties = true;
            c.properties = n;
        } else if ((v = value_of(line, "rt-properties")) && number(v, &n)) {
            c.has_rt_properties = true;
            c.rt_properties = uint32_t(n);
        } else if ((v = value_of(line, "enroll"))) {
            c.enroll = v;
        } else {
            return line;
        }
        line = next;
    }
    return nullptr;
}

} // namespace launcher
