// Blocks are never released one by one: the area becomes free again as a
// whole when the count of live blocks returns to zero.
#include "boot/area_alloc.h"

extern "C" {

uint32_t alloc_end;
uint32_t alloc_start;
int32_t alloc_count;
uint32_t alloc_next;

void* area_alloc(int32_t size) {
    if (size < 0) return nullptr;
    uint32_t p = alloc_next ? alloc_next : alloc_start;
    // Computed in 64 bits: a block that would wrap past the top of the address
    // space is refused like one that passes the end, instead of being handed
    // out at a wrapped address outside the area.
    uint64_t start = (uint64_t(p) + 3) & ~uint64_t(3);
    uint64_t next = start + uint64_t(size);
    // Stored before the end test, so that after a refusal every later request
    // is refused too, until the area is released as a whole.
    alloc_next = next > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(next);
    // ">=": the area's last byte is never handed out.
    if (next > 0xFFFFFFFFu || (alloc_end != 0 && next >= alloc_end)) return nullptr;
    ++alloc_count;
    return reinterpret_cast<void*>(uint32_t(start));
}

void area_free(void*) {
    if (--alloc_count == 0) alloc_next = alloc_start;
}

} // extern "C"
