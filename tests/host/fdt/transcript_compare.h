// Comparing two transcripts line by line, for GoogleTest.
#pragma once

#include "tests/host/fdt/scenarios.h"

#include <gtest/gtest.h>

inline ::testing::AssertionResult same_transcript(const transcript& expected,
                                                  const transcript& actual) {
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i)
        if (expected[i] != actual[i])
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << ":\n  expected: " << expected[i]
                   << "\n  actual:   " << actual[i];
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << expected.size() << " lines expected, " << actual.size() << " written";
    return ::testing::AssertionSuccess();
}
