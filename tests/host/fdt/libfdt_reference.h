// Debian's libfdt, loaded with dlopen into a scope of its own: the routines
// of fdt/ carry the same names, and a library linked normally would have one
// set of names bind to the other.
#pragma once

#include "tests/host/fdt/fdt_api.h"

// The library's routines; the first call loads it and fails the program when
// it cannot, or when its calls among themselves would not reach its own code.
const fdt_api& reference_fdt();
