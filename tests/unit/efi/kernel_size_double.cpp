#include "tests/unit/efi/kernel_size_double.h"

#include "efi/kernel_size.h"

namespace {

constexpr uint32_t DEFAULT_PAYLOAD_SIZE = 0x600000;
constexpr uint32_t DEFAULT_KERNEL_ZERO_SIZE = 0x2000;

uint32_t payload_size = DEFAULT_PAYLOAD_SIZE;
uint32_t kernel_zero_size = DEFAULT_KERNEL_ZERO_SIZE;

} // namespace

namespace kernel_size_double {

recorded_kernel::recorded_kernel(uint32_t payload, uint32_t zero) {
    payload_size = payload;
    kernel_zero_size = zero;
}

recorded_kernel::~recorded_kernel() {
    payload_size = DEFAULT_PAYLOAD_SIZE;
    kernel_zero_size = DEFAULT_KERNEL_ZERO_SIZE;
}

} // namespace kernel_size_double

uint32_t recorded_payload_size() {
    return payload_size;
}

uint32_t recorded_kernel_zero_size() {
    return kernel_zero_size;
}
