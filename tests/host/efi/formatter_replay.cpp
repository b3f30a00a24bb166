// The formatter fuzzer's model comparison on 32-bit ARM, run under qemu-arm with the formatter
// the image links (its object, built with the image's flags). Each argument is passed in its own
// type, as the stub's ARM callers pass it, so that the variadic rules of ARM are at work: after
// the format in r2, a 64-bit argument cannot take r3 and goes to the stack, and on the stack it
// takes the next 8-byte-aligned slot, leaving a gap after an odd number of 32-bit arguments.
//
// It replays a generated set of formats with every order of 32- and 64-bit arguments up to eight
// of them, then every input in the folders named on the command line (the fuzzer's corpus).
#include "efi/formatter.h"
#include "tests/host/efi/formatter_model.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

static_assert(sizeof(void*) == 4, "the replay passes pointers as 32-bit arguments");

namespace {

constexpr size_t MAX_ARGUMENTS = 8;

// One instance per sequence of argument types: 32-bit arguments as uint32_t, 64-bit ones as
// uint64_t, so that the compiler lays out each call by the rules of the platform.
template <typename... passed>
int call_typed(char* buffer, uint32_t size, const char* format, const format_argument* next,
               const format_argument* end, passed... arguments) {
    if constexpr (sizeof...(passed) < MAX_ARGUMENTS) {
        if (next != end) {
            if (next->wide)
                return call_typed(buffer, size, format, next + 1, end, arguments..., next->value);
            return call_typed(buffer, size, format, next + 1, end, arguments...,
                              static_cast<uint32_t>(next->value));
        }
    }
    return stub_snprintf(buffer, size, format, arguments...);
}

int call(char* buffer, uint32_t size, const char* format,
         const std::vector<format_argument>& arguments) {
    return call_typed(buffer, size, format, arguments.data(), arguments.data() + arguments.size());
}

void append_argument(std::string& input, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        input += static_cast<char>(value >> shift);
}

// For every sequence of one to eight arguments, each 32 or 64 bits wide: a format whose
// conversions take them in that order (a '*' width or precision among the 32-bit ones), values
// whose two halves differ, and a buffer size that cuts some of the texts.
std::vector<std::string> generated_inputs() {
    static const char* const narrow[] = {"%d", "%x",   "%-6u", "%o",  "%c",  "%.3s",
                                         "%p", "%hhx", "%ld",  "%+i", "%lc", "%.2ls"};
    static const char* const wide[] = {"%lld",    "%llu",  "%llx",   "%#llo",
                                       "%-22lli", "%+lld", "%020llX"};
    static const char* const starred[] = {"%*lld", "%.*llu", "%*d", "%-*.3x"};
    std::vector<std::string> inputs;
    std::mt19937_64 bits(18); // fully specified by the standard, so the same set on every machine
    for (size_t count = 1; count <= MAX_ARGUMENTS; ++count) {
        for (uint32_t mask = 0; mask < (1u << count); ++mask) {
            for (int variant = 0; variant < 2; ++variant) {
                std::string format, values;
                for (size_t i = 0; i < count; ++i) {
                    bool is_wide = mask >> i & 1;
                    bool next_wide = i + 1 < count && (mask >> (i + 1) & 1);
                    uint64_t pick = bits();
                    if (variant && !is_wide && i + 1 < count) {
                        // This 32-bit argument is the '*' of the next conversion.
                        const char* conversion = starred[(next_wide ? 0 : 2) + pick % 2];
                        format += conversion;
                        append_argument(values, pick >> 8);
                        append_argument(values, bits());
                        ++i;
                    } else {
                        format += is_wide ? wide[pick % std::size(wide)]
                                          : narrow[pick % std::size(narrow)];
                        append_argument(values, bits());
                    }
                    format += '|';
                }
                std::string input(1, static_cast<char>(bits() % 48));
                inputs.push_back(input + format + '\0' + values);
            }
        }
    }
    return inputs;
}

} // namespace

int main(int argc, char** argv) {
    size_t replayed = 0;
    for (const std::string& input : generated_inputs()) {
        check_format_input(reinterpret_cast<const uint8_t*>(input.data()), input.size(), call,
                           MAX_ARGUMENTS);
        ++replayed;
    }
    for (int i = 1; i < argc; ++i) {
        if (!std::filesystem::is_directory(argv[i])) continue; // no corpus yet
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string input((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
            check_format_input(reinterpret_cast<const uint8_t*>(input.data()), input.size(), call,
                               MAX_ARGUMENTS);
            ++replayed;
        }
    }
    std::printf("formatter replay: %zu inputs match the model\n", replayed);
    return 0;
}
