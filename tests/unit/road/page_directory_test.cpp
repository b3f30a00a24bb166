// The flat map that identity_map_build writes. The routine is copied to the
// address where a case needs the code to run: this test program defines
// code_start (the image's first instruction) as the routine itself, so the
// two code sections are those of the copy.
#include "tests/unit/road/fixed_mapping.h"
#include "tests/unit/road/road_call.h"
#include "tests/unit/road/road_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>

namespace {

constexpr uint32_t routine_bytes = 512; // more than the routine and its literal

struct map_case {
    uint32_t run_address;  // r4
    uint32_t flags;        // r6
    uint32_t code_address; // where the routine runs
    uint32_t window_first, window_sections;
    const char* why;
};

// Runs identity_map_build from a copy at code_address; returns the directory
// and checks what else the routine touched.
std::vector<uint32_t> build(const map_case& c) {
    uint32_t directory = (c.run_address - 0x4000) & ~0x3FFFu;
    // The directory with a guard word on either side.
    uint32_t page = (directory - 0x1000);
    fixed_mapping dir(page, 0x6000, PROT_READ | PROT_WRITE);
    uint32_t code_page = c.code_address & ~0xFFFu;
    fixed_mapping code(code_page, 0x2000, PROT_READ | PROT_WRITE | PROT_EXEC);
    if (!dir.ok(page) || !code.ok(code_page)) {
        ADD_FAILURE() << "could not map the test's memory";
        return {};
    }
    auto* guard_below = reinterpret_cast<uint32_t*>(directory) - 1;
    auto* guard_above = reinterpret_cast<uint32_t*>(directory + 0x4000);
    *guard_below = *guard_above = 0x6A6A6A6A;
    std::memcpy(reinterpret_cast<void*>(c.code_address),
                reinterpret_cast<const void*>(identity_map_build), routine_bytes);
    __builtin___clear_cache(reinterpret_cast<char*>(c.code_address),
                            reinterpret_cast<char*>(c.code_address + routine_bytes));

    road_registers regs = road_sentinels();
    regs[4] = c.run_address;
    regs[6] = c.flags;
    road_registers before = regs;
    road_call(reinterpret_cast<void (*)()>(c.code_address), &regs);
    EXPECT_EQ(regs[3], directory);
    EXPECT_EQ(road_changed(before, regs) & ~0x60Fu, 0u) << "only r0-r3, r9, r10 may change";
    EXPECT_EQ(*guard_below, 0x6A6A6A6Au);
    EXPECT_EQ(*guard_above, 0x6A6A6A6Au) << "no entry past the directory's 4096";
    auto* entries = reinterpret_cast<const uint32_t*>(directory);
    return std::vector<uint32_t>(entries, entries + 4096);
}

TEST(IdentityMap, EverySectionMapsToItselfWithTheWindowCached) {
    const map_case cases[] = {
        {0x80008000, 0x1E, 0x1000, 0x800, 256, "RAM at 0x80000000, code at 0"},
        {0x80008000, 0x0E, 0x1000, 0x800, 256, "ARMv7 attributes"},
        {0x7004C000, 0x1E, 0x1000, 0x701, 256, "window start between two sections"},
        {0x20008000, 0x1E, 0x60080000, 0x200, 256, "code outside the window"},
        {0x20008000, 0x1E, 0x200FFF00, 0x200, 256, "code at the end of a section"},
        {0xF8008000, 0x1E, 0x1000, 0xF80, 128, "window cut at 4 GiB"},
        {0x10008000, 0x0E, 0xFFF01000, 0x100, 256, "code in the last section"},
    };
    for (const map_case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint32_t> dir = build(c);
        if (dir.empty()) continue;
        uint32_t k = c.code_address >> 20;
        for (uint32_t i = 0; i < 4096; ++i) {
            bool in_window = i >= c.window_first && i < c.window_first + c.window_sections;
            bool code = i == k || i == k + 1;
            uint32_t expected = i << 20 | (in_window || code ? 0xC02 | c.flags : 0xC12);
            if (dir[i] != expected) {
                ADD_FAILURE() << std::hex << "entry " << i << " reads " << dir[i] << ", not "
                              << expected;
                break;
            }
        }
    }
}

TEST(IdentityMap, TheExampleDirectory) {
    std::vector<uint32_t> dir = build({0x80008000, 0x1E, 0x1000, 0, 0, ""});
    ASSERT_EQ(dir.size(), 4096u);
    EXPECT_EQ(dir[0x800], 0x80000C1Eu);
    EXPECT_EQ(dir[0x8FF], 0x8FF00C1Eu);
    EXPECT_EQ(dir[0x900], 0x90000C12u);
    EXPECT_EQ(dir[0x7FF], 0x7FF00C12u);
    EXPECT_EQ(dir[0], 0x00000C1Eu);
    EXPECT_EQ(dir[1], 0x00100C1Eu);
    EXPECT_EQ(dir[2], 0x00200C12u);
}

} // namespace
