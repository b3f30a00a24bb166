// What the stub's console hands the firmware, built from the console's rules rather than from
// its code: UTF-8 as UTF-16 in chunks, and the levelled messages of stub_log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {

// The texts of the OutputString calls that writing the UTF-8 text makes: well-formed UTF-8 as
// UTF-16, every other byte as the unit of its value, a carriage return before every line feed;
// a chunk ends after the character that takes it past 125 units, and at the end of the text.
std::vector<std::u16string> console_chunks(const std::string& text);

struct logged {
    std::vector<std::u16string> chunks;
    int result;
};

// What stub_log prints and returns at this log level for a format whose only conversions are
// "%%" and "%s", with argument standing for every "%s".
logged stub_log(const std::string& format, const std::string& argument, int32_t log_level);

} // namespace model
