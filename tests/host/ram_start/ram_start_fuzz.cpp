// libFuzzer target: any bytes as the tree a boot loader hands over, and
// ram_start_from_dt's answer for guesses on both sides of every range's
// edges, compared with the model of its rules twice: once reading the tree
// through fdt/, as the image does, and once through Debian's libfdt, on a
// well-formed tree (libfdt's walk trusts a property's length, and one that
// wraps its offset leads it to read on from inside the property). The tree
// is a heap block that ends at its total size, so that the address
// sanitizer sees any read past the tree.
#include "boot/ram_start.h"
#include "tests/host/fdt/libfdt_reference.h"
#include "tests/host/fdt/well_formed.h"
#include "tests/host/ram_start/ram_start_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t HEADER_SIZE = 40;
constexpr size_t MAX_RANGE_GUESSES = 64;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Guesses that decide the answer: the fixed ones, one taken from the input,
// and the first and last byte of every range with the bytes just outside.
std::vector<uint32_t> guesses(const std::vector<ram_start_model::range>& ranges,
                              const uint8_t* data, size_t size) {
    uint32_t from_input = 2166136261u; // FNV-1a
    for (size_t i = 0; i < size; ++i)
        from_input = (from_input ^ data[i]) * 16777619u;
    std::vector<uint32_t> g = {0, 0x40000000, 0x80000000, 0xFFE00000, 0xFFFFFFFF, from_input};
    for (size_t i = 0; i < ranges.size() && i < MAX_RANGE_GUESSES; ++i) {
        uint64_t end = uint64_t(ranges[i].base) + ranges[i].size;
        for (uint64_t at : {uint64_t(ranges[i].base) - 1, uint64_t(ranges[i].base), end - 1, end})
            g.push_back(uint32_t(at));
    }
    return g;
}

[[noreturn]] void mismatch(const char* reading, uint32_t guess, uint32_t got, uint32_t model) {
    std::fprintf(stderr,
                 "ram_start_from_dt(0x%08x) = 0x%08x, the model reading through %s: 0x%08x\n",
                 guess, got, reading, model);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The header is read in place, so the block holds at least one; past it,
    // the block ends where the tree says it does, or where the input does.
    size_t tree_size =
        size < HEADER_SIZE ? HEADER_SIZE : std::clamp<size_t>(be32(data + 4), HEADER_SIZE, size);
    std::unique_ptr<uint8_t[]> tree(new uint8_t[tree_size]());
    std::memcpy(tree.get(), data, std::min(size, tree_size));
    if (be32(tree.get() + 4) > tree_size)
        for (int i = 0; i < 4; ++i)
            tree[4 + i] = uint8_t(tree_size >> (24 - 8 * i));

    ram_start_model::reading ours(our_fdt, tree.get(), tree_size);
    ram_start_model::reading libfdt(reference_fdt(), tree.get(), tree_size);
    auto ranges = ours.ranges();
    if (!ranges) __builtin_trap(); // fdt/ handed back a value outside the tree
    const bool compare_with_libfdt = well_formed(tree.get());
    for (uint32_t guess : guesses(*ranges, data, size)) {
        uint32_t got = ram_start_from_dt(guess, tree.get());
        uint32_t model = *ours.ram_start(guess);
        if (got != model) mismatch("fdt/", guess, got, model);
        // Where libfdt hands back a value outside the tree, its reading is its own fault.
        if (!compare_with_libfdt) continue;
        if (auto reference = libfdt.ram_start(guess); reference && got != *reference)
            mismatch("libfdt", guess, got, *reference);
    }
    return 0;
}
