// Stands in for the boot-loader road's re-entry point in the stub's unit tests: it records the
// arguments and jumps back into the test that ran the road, as the real one never returns.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <optional>

struct reentry_arguments {
    uint32_t run_address;
    uint32_t tree;
    uint32_t tree_size;
};

namespace reentry_double {

// Runs the road; the arguments of its re-entry call, or nothing when it returned its status.
template <typename Road> std::optional<reentry_arguments> run(Road road, uint32_t* status);

extern std::jmp_buf* landing;
extern reentry_arguments last;

} // namespace reentry_double

template <typename Road>
std::optional<reentry_arguments> reentry_double::run(Road road, uint32_t* status) {
    std::jmp_buf here;
    landing = &here;
    if (setjmp(here)) {
        landing = nullptr;
        return last;
    }
    *status = road();
    landing = nullptr;
    return std::nullopt;
}
