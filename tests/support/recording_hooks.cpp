/*
 * Serves block requests from malloc and tallies them in one global object, which can also order
 * failures.
 */
#include "tests/support/recording_hooks.h"

#include <cstdlib>

#include "xz/xz_hooks.h"

recording_hooks hooks;

size_t recording_hooks::total() const {
    size_t sum = 0;
    for (int32_t s : sizes)
        sum += size_t(s);
    return sum;
}

extern "C" void* area_alloc(int32_t size) {
    if (size < 0) return nullptr;
    if (hooks.fail_after >= 0 && int(hooks.sizes.size()) >= hooks.fail_after) return nullptr;
    // malloc(0) may return null, which would pass for a failed request.
    void* block = std::malloc(size_t(size) > 0 ? size_t(size) : 1);
    if (!block) return nullptr;
    hooks.sizes.push_back(size);
    ++hooks.live;
    return block;
}

extern "C" void area_free(void* block) {
    ++hooks.releases;
    --hooks.live;
    std::free(block);
}
