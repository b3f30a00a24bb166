#include "tests/host/ram_start/ram_start_model.h"

#include <cstring>

namespace ram_start_model {

namespace {

constexpr uint32_t TREE_MAGIC = 0xD00DFEED;
constexpr uint64_t TWO_MIB = 2 << 20;
constexpr uint64_t FOUR_GIB = uint64_t(1) << 32;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

std::optional<reading::value> reading::property(int node, const char* name) {
    int length = -1;
    auto* bytes = static_cast<const uint8_t*>(fdt_.getprop(blob_, node, name, &length));
    if (!bytes) return std::nullopt;
    if (length < 0 || bytes < blob_ || bytes > blob_ + size_ ||
        size_t(length) > size_t(blob_ + size_ - bytes)) {
        outside_ = true;
        return std::nullopt;
    }
    return value{bytes, size_t(length)};
}

// A string value ends at its first zero byte or at its length.
bool reading::string_is(int node, const char* name, const char* text) {
    auto v = property(node, name);
    if (!v) return false;
    const void* zero = std::memchr(v->bytes, 0, v->length);
    size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - v->bytes) : v->length;
    return n == std::strlen(text) && std::memcmp(v->bytes, text, n) == 0;
}

// The root's cell count: its first cell, or 1 without a whole cell.
uint32_t reading::root_count(const char* name) {
    int root = fdt_.path_offset(blob_, "/");
    if (root < 0) return 1;
    auto v = property(root, name);
    return v && v->length >= 4 ? be32(v->bytes) : 1;
}

template <class Visit> bool reading::walk(Visit visit) {
    if (size_ < 4 || be32(blob_) != TREE_MAGIC) return false;
    uint32_t address_cells = root_count("#address-cells");
    uint32_t size_cells = root_count("#size-cells");
    // Counts above 2 are refused; so are counts of 0, with which an entry
    // would have no base or no size.
    if (address_cells < 1 || address_cells > 2 || size_cells < 1 || size_cells > 2) return false;
    const uint32_t per_entry = address_cells + size_cells;
    for (int node = fdt_.next_node(blob_, -1, nullptr); node >= 0;
         node = fdt_.next_node(blob_, node, nullptr)) {
        if (!string_is(node, "device_type", "memory")) continue;
        // A memory node with a status is in use only when it says "okay" or "ok".
        if (property(node, "status") && !string_is(node, "status", "okay") &&
            !string_is(node, "status", "ok"))
            continue;
        auto list = property(node, "quarn,usable-memory");
        if (!list) list = property(node, "reg");
        if (!list) continue;
        size_t whole_cells = list->length / 4;
        for (size_t first = 0; first + per_entry <= whole_cells; first += per_entry) {
            auto cell = [&](size_t i) { return be32(list->bytes + 4 * (first + i)); };
            uint64_t size = cell(address_cells);
            if (size_cells == 2) size = size << 32 | cell(address_cells + 1);
            if (size == 0) continue;
            if (address_cells == 2 && cell(0) != 0) continue; // above 4 GiB
            if (visit(range{cell(address_cells - 1), size})) return true;
        }
    }
    return true;
}

std::optional<uint32_t> reading::ram_start(uint32_t guess) {
    std::optional<uint32_t> lowest;
    bool holds_guess = false;
    bool tree = walk([&](const range& r) {
        if (r.base <= guess && guess < uint64_t(r.base) + r.size) return holds_guess = true;
        if (!lowest || r.base < *lowest) lowest = r.base;
        return false;
    });
    if (outside_) return std::nullopt;
    if (!tree || holds_guess || !lowest) return guess;
    // Rounded up to 2 MiB; a base with no such boundary below 4 GiB leaves the guess.
    uint64_t rounded = (uint64_t(*lowest) + TWO_MIB - 1) / TWO_MIB * TWO_MIB;
    if (rounded >= FOUR_GIB) return guess;
    return uint32_t(rounded);
}

std::optional<std::vector<range>> reading::ranges() {
    std::vector<range> found;
    walk([&](const range& r) {
        found.push_back(r);
        return false;
    });
    if (outside_) return std::nullopt;
    return found;
}

} // namespace ram_start_model
