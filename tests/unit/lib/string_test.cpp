#include "tests/unit/lib/lib_routines.h"

#include <gtest/gtest.h>

namespace {

// The comparison functions promise only the sign of their result, so it is reduced to -1, 0 or 1
// before it is checked.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(String, LengthsStopAtTheTerminatorOrTheBound) {
    EXPECT_EQ(lib_strlen(""), 0u);
    EXPECT_EQ(lib_strlen("abc"), 3u);
    EXPECT_EQ(lib_strlen("a\0b"), 1u);
    EXPECT_EQ(lib_strnlen("abc", 2), 2u);
    EXPECT_EQ(lib_strnlen("abc", 3), 3u);
    EXPECT_EQ(lib_strnlen("abc", 10), 3u);
    // The bound keeps strnlen inside a buffer that has no terminator.
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(lib_strnlen(unterminated, 4), 4u);
    EXPECT_EQ(lib_strnlen(unterminated, 0), 0u);
}

// Each row holds its strings in arrays of its own, with different bytes after
// the terminators: a compare that runs past a terminator, or on past the
// first difference, meets bytes that change its result.
TEST(String, ComparisonsOrderBytesAsUnsigned) {
    struct {
        char a[8], b[8];
        size_t n;
        int cmp, ncmp;
    } cases[] = {
        {"\0x", "\0y", 5, 0, 0},
        {"abc\0x", "abc\0y", 5, 0, 0},
        {"abc", "abd", 5, -1, -1},
        {"abd", "abc", 5, 1, 1},
        {"ab", "abc", 5, -1, -1},
        {"abc", "ab", 5, 1, 1},
        {"abc", "abd", 2, -1, 0},
        {"x", "y", 0, -1, 0},
        {"\xe9", "e", 5, 1, 1},
        {"a\xff", "a\x01", 5, 1, 1},
        {"abz", "acb", 5, -1, -1}, // the first difference decides, not a later one
        {"azb", "aac", 5, 1, 1},
        {"ab\0zz", "ab\0aa", 5, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " n " + std::to_string(c.n));
        EXPECT_EQ(sign(lib_strcmp(c.a, c.b)), c.cmp);
        EXPECT_EQ(sign(lib_strncmp(c.a, c.b, c.n)), c.ncmp);
    }
}

TEST(String, StrrchrFindsTheLastOccurrenceAndTheTerminator) {
    const char s[] = "a/b/c";
    EXPECT_EQ(lib_strrchr(s, '/'), s + 3);
    EXPECT_EQ(lib_strrchr(s, 'a'), s);
    EXPECT_EQ(lib_strrchr(s, 'c'), s + 4);
    EXPECT_EQ(lib_strrchr(s, 'x'), nullptr);
    EXPECT_EQ(lib_strrchr(s, 0), s + 5);
    EXPECT_EQ(lib_strrchr(s, '/' + 256), s + 3); // c is converted to char
    EXPECT_EQ(lib_strrchr(s, 256), s + 5);
    // The search ends at the terminator, whatever follows it.
    const char cut[] = "a/b\0/x";
    EXPECT_EQ(lib_strrchr(cut, '/'), cut + 1);
    EXPECT_EQ(lib_strrchr(cut, 'x'), nullptr);
    EXPECT_EQ(lib_strrchr(cut, 0), cut + 3);
    const char empty[] = "\0/";
    EXPECT_EQ(lib_strrchr(empty, 0), empty);
    EXPECT_EQ(lib_strrchr(empty, '/'), nullptr);
}

TEST(String, StrstrFindsTheFirstMatch) {
    const char* s = "efi=debug dtb=a.dtb dtb=b";
    EXPECT_EQ(lib_strstr(s, "dtb="), s + 10);
    EXPECT_EQ(lib_strstr(s, "efi"), s);
    EXPECT_EQ(lib_strstr(s, ""), s);
    EXPECT_EQ(lib_strstr(s, "dtb=bx"), nullptr);
    EXPECT_EQ(lib_strstr("", "a"), nullptr);
    EXPECT_STREQ(lib_strstr("", ""), "");
    const char* t = "aaab";
    EXPECT_EQ(lib_strstr(t, "aab"), t + 1);
    EXPECT_EQ(lib_strstr(t, "b"), t + 3);
    EXPECT_EQ(lib_strstr("ab", "abc"), nullptr);
    const char cut[] = "ab\0cd";
    EXPECT_EQ(lib_strstr(cut, "cd"), nullptr);
    EXPECT_EQ(lib_strstr(cut, "b"), cut + 1);
}

} // namespace
