// The tests' own reading of a tree, bounded at every step: whether it is
// well formed, so that libfdt, which trusts much of what it reads, can be
// compared with fdt/ on it. The header passes, the version is 16 or later;
// the reservation map ends inside the blob; every tag lies inside the
// structure block and the blob, every name ends inside its block; one root
// node, properly nested, then the end tag.
#pragma once

#include <cstdint>

bool well_formed(const uint8_t* tree);
