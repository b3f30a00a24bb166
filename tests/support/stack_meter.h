// Measures the stack a routine uses: runs it on a stack painted with a
// pattern and finds the deepest byte it changed.
#pragma once

#include <cstddef>

// Runs fn(arg) on a fresh painted stack of stack_size bytes; returns the
// number of bytes from the stack's top down to the deepest one written,
// including the small frame of the switch into fn.
size_t stack_high_water(void (*fn)(void*), void* arg, size_t stack_size = 64 * 1024);
