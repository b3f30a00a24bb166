// The unit tests' record of the kernel in the image: the stub's reads give these sizes, by
// default those of a kernel of a few MiB, which the reservation holds.
#pragma once

#include <cstdint>

namespace kernel_size_double {

// The sizes while it lives, then the default ones again.
class recorded_kernel {
  public:
    recorded_kernel(uint32_t payload_size, uint32_t kernel_zero_size);
    ~recorded_kernel();
    recorded_kernel(const recorded_kernel&) = delete;
    recorded_kernel& operator=(const recorded_kernel&) = delete;
};

} // namespace kernel_size_double
