// Fuzzes stub_vsnprintf against formatter_model: formats from the input, arguments chosen to
// suit each conversion. Every store must lie in the buffer (an exact heap block, so the
// sanitizer sees the first byte past it), the text must be terminated where it ends, and the
// length and the text must be what the format describes.
//
// The arguments are passed as 64-bit values: on the host's calling convention every variadic
// argument takes one 64-bit slot, from which the formatter's narrower reads take the low bits.
// The ARM rules for 64-bit arguments are exercised by formatter_replay under qemu-arm.
#include "efi/formatter.h"
#include "tests/host/efi/formatter_model.h"

namespace {

constexpr size_t MAX_ARGUMENTS = 12;

int call(char* buffer, uint32_t size, const char* format,
         const std::vector<format_argument>& arguments) {
    uint64_t v[MAX_ARGUMENTS] = {};
    for (size_t i = 0; i < arguments.size(); ++i)
        v[i] = arguments[i].value;
    return stub_snprintf(buffer, size, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                         v[9], v[10], v[11]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_format_input(data, size, call, MAX_ARGUMENTS);
    return 0;
}
