// Comparing two transcripts line by line, for GoogleTest.
#pragma once

#include "tests/host/fdt/scenarios.h"

#include <gtest/gtest.h>

// Whether a transcript's name ends in kind (".read", ".edit" and so on).
inline bool of_kind(const std::string& name, const std::string& kind) {
    return name.size() >= kind.size() &&
           name.compare(name.size() - kind.size(), kind.size(), kind) == 0;
}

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
