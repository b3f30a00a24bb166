// The decoder's only source of memory. The image serves these with its bump
// allocator; tests and benchmarks bring their own. Blocks come back 4-byte
// aligned and uncleared; area_alloc returns null when it cannot serve.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* area_alloc(int32_t size);
void area_free(void* block);

#ifdef __cplusplus
}
#endif
