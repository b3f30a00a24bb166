/*
 * Checks a flattened device tree and gathers from it, in one pass, the facts the probe reports.
 * run tests the header first, then steps through the structure block token by token and passes
 * each node start, property and node end to its handler. Since properties may come in any order,
 * those of a root child are noted in the walker and its reg is decoded when the node ends. A
 * handler or check returns null to go on, or a short text naming what is wrong, which ends the
 * walk.
 */
#include "tests/system/probe/tree_walk.h"

namespace probe {
namespace {

enum : uint32_t {
    FDT_BEGIN_NODE = 1,
    FDT_END_NODE = 2,
    FDT_PROP = 3,
    FDT_NOP = 4,
    FDT_END = 9,
};

// Header fields, by byte offset.
enum : size_t {
    HEADER_TOTAL_SIZE = 4,
    HEADER_OFF_STRUCT = 8,
    HEADER_OFF_STRINGS = 12,
    HEADER_OFF_RESERVATIONS = 16,
    HEADER_VERSION = 20,
    HEADER_LAST_COMPATIBLE = 24,
    HEADER_SIZE_STRINGS = 32,
    HEADER_SIZE_STRUCT = 36,
    HEADER_LENGTH = 40,
};

// Larger than any tree a loader or the UEFI stub hands over; a bigger total
// size is taken for a damaged header rather than walked.
constexpr uint32_t max_tree_size = 16u << 20;

// Rounds up to the next multiple of 4, the alignment of tokens: 5 gives 8, and 8 stays 8.
uint32_t align4(uint32_t n) {
    return (n + 3) & ~3u;
}

// Whether the zero-terminated string s, read within limit bytes, equals name.
bool string_is(const uint8_t* s, size_t limit, const char* name) {
    size_t i = 0;
    for (; name[i]; ++i)
        if (i >= limit || s[i] != uint8_t(name[i])) return false;
    // The terminator must lie within limit, so a longer string such as chosen2 and an unterminated
    // one both fail.
    return i < limit && s[i] == 0;
}

// Whether the list of zero-terminated strings in value holds name.
bool in_string_list(const uint8_t* value, size_t length, const char* name) {
    for (size_t at = 0; at < length;) {
        if (string_is(value + at, length - at, name)) return true;
        while (at < length && value[at])
            ++at;
        // Steps over the zero to the start of the next string; matches are tried just there, not
        // inside a string.
        ++at;
    }
    return false;
}

// Joins big-endian 32-bit cells, most significant first: 1 and 0x80000000 give 0x180000000. More
// than two would shift the top ones out.
uint64_t read_cells(const uint8_t* p, uint32_t cells) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < cells; ++i)
        v = v << 32 | read_be32(p + 4 * i);
    return v;
}

// One walker serves one run: the flags and counts build up and are not reset at its start. The
// pointers it keeps, and the strings it stores in facts, point into the blob, which must outlive
// them.
class walker {
  public:
    walker(const uint8_t* blob, tree_facts& facts) : blob_(blob), facts_(facts) {}

    const char* run();

  private:
    const char* check_header();
    const char* node_begins(uint32_t depth, const uint8_t* name, size_t limit);
    const char* property(uint32_t depth, const uint8_t* name, size_t name_limit,
                         const uint8_t* value, uint32_t length);
    const char* node_ends(uint32_t depth);
    const char* uefi_property(const uint8_t* name, size_t name_limit, const uint8_t* value,
                              uint32_t length);

    const uint8_t* blob_;
    tree_facts& facts_;
    const uint8_t* structure_ = nullptr;
    uint32_t structure_size_ = 0;
    const uint8_t* strings_ = nullptr;
    uint32_t strings_size_ = 0;

    uint32_t address_cells_ = 2; // the defaults of a root without the properties
    uint32_t size_cells_ = 1;

    // The root's child node being walked (depth 2).
    bool in_chosen_ = false;
    bool is_memory_ = false;
    bool is_ecam_ = false;
    // Holds the raw reg bytes until node_ends, because device_type or compatible may follow reg.
    const uint8_t* reg_ = nullptr;
    uint32_t reg_length_ = 0;
    // Unlike the flags above, these last until the end of the tree, where run checks that both
    // bounds were given.
    bool has_initrd_start_ = false;
    bool has_initrd_end_ = false;
};

const char* walker::check_header() {
    uint32_t total = read_be32(blob_ + HEADER_TOTAL_SIZE);
    // The lower bound also keeps total - 16 below from wrapping, and the upper one keeps sums of
    // offsets within 32 bits.
    if (total < HEADER_LENGTH || total > max_tree_size) return "total size";
    facts_.total_size = total;
    // Version 17 is the first whose header holds the structure block's size, read below.
    if (read_be32(blob_ + HEADER_VERSION) < 17 || read_be32(blob_ + HEADER_LAST_COMPATIBLE) > 17)
        return "version";

    uint32_t off_struct = read_be32(blob_ + HEADER_OFF_STRUCT);
    uint32_t size_struct = read_be32(blob_ + HEADER_SIZE_STRUCT);
    // off_struct is compared with total first, so that the subtraction cannot wrap.
    if (off_struct % 4 || off_struct < HEADER_LENGTH || off_struct > total ||
        size_struct > total - off_struct)
        return "structure block bounds";
    structure_ = blob_ + off_struct;
    structure_size_ = size_struct;

    uint32_t off_strings = read_be32(blob_ + HEADER_OFF_STRINGS);
    uint32_t size_strings = read_be32(blob_ + HEADER_SIZE_STRINGS);
    if (off_strings < HEADER_LENGTH || off_strings > total || size_strings > total - off_strings)
        return "strings block bounds";
    strings_ = blob_ + off_strings;
    strings_size_ = size_strings;

    // The reservation list: 16-byte entries up to one of address and size 0.
    uint32_t off_reservations = read_be32(blob_ + HEADER_OFF_RESERVATIONS);
    if (off_reservations % 8 || off_reservations < HEADER_LENGTH) return "reservation list bounds";
    for (uint32_t at = off_reservations;; at += 16) {
        if (at > total - 16) return "reservation list unterminated";
        if (read_cells(blob_ + at, 2) == 0 && read_cells(blob_ + at + 8, 2) == 0) break;
        ++facts_.reservations;
    }
    return nullptr;
}

const char* walker::node_begins(uint32_t depth, const uint8_t* name, size_t limit) {
    // The root has depth 1. Deeper nodes leave the flags alone, so those of a root child survive
    // its own children until it ends.
    if (depth != 2) return nullptr;
    in_chosen_ = string_is(name, limit, "chosen");
    is_memory_ = false;
    is_ecam_ = false;
    reg_ = nullptr;
    return nullptr;
}

const char* walker::property(uint32_t depth, const uint8_t* name, size_t name_limit,
                             const uint8_t* value, uint32_t length) {
    if (depth == 1) {
        if (string_is(name, name_limit, "model")) {
            size_t n = 0;
            while (n < length && value[n])
                ++n;
            facts_.model = reinterpret_cast<const char*>(value);
            facts_.model_length = n;
            return nullptr;
        }
        bool address = string_is(name, name_limit, "#address-cells");
        bool size = string_is(name, name_limit, "#size-cells");
        if (!address && !size) return nullptr;
        if (length != 4) return "root cell count length";
        uint32_t cells = read_be32(value);
        // Two cells fill the 64 bits of a value, and the minimum of one keeps the entry size in
        // node_ends from being zero, which would make its loop endless.
        if (cells < 1 || cells > 2) return "root cell count";
        (address ? address_cells_ : size_cells_) = cells;
        return nullptr;
    }
    if (depth != 2) return nullptr;

    if (string_is(name, name_limit, "device_type")) {
        is_memory_ = string_is(value, length, "memory");
    } else if (string_is(name, name_limit, "compatible")) {
        is_ecam_ = in_string_list(value, length, "pci-host-ecam-generic");
    } else if (string_is(name, name_limit, "reg")) {
        reg_ = value;
        reg_length_ = length;
    } else if (in_chosen_) {
        if (string_is(name, name_limit, "bootargs")) {
            size_t n = 0;
            while (n < length && value[n])
                ++n;
            facts_.bootargs = reinterpret_cast<const char*>(value);
            facts_.bootargs_length = n;
            return nullptr;
        }
        if (const char* wrong = uefi_property(name, name_limit, value, length)) return wrong;
        bool start = string_is(name, name_limit, "linux,initrd-start") ||
                     string_is(name, name_limit, "quarn,initrd-start");
        bool end = string_is(name, name_limit, "linux,initrd-end") ||
                   string_is(name, name_limit, "quarn,initrd-end");
        if (!start && !end) return nullptr;
        // The bound's own length decides between one and two cells here, not the root's cell
        // counts.
        if (length != 4 && length != 8) return "initial RAM disk bound length";
        (start ? facts_.initrd_start : facts_.initrd_end) = read_cells(value, length / 4);
        (start ? has_initrd_start_ : has_initrd_end_) = true;
    }
    return nullptr;
}

const char* walker::uefi_property(const uint8_t* name, size_t name_limit, const uint8_t* value,
                                  uint32_t length) {
    struct known {
        const char* name;
        uint32_t length;
        chosen_value& into;
    };
    known properties[] = {
        {"quarn,uefi-system-table", 8, facts_.uefi_system_table},
        {"quarn,uefi-mmap-start", 8, facts_.uefi_mmap_start},
        {"quarn,uefi-mmap-size", 4, facts_.uefi_mmap_size},
        {"quarn,uefi-mmap-desc-size", 4, facts_.uefi_mmap_desc_size},
        {"quarn,uefi-mmap-desc-ver", 4, facts_.uefi_mmap_desc_ver},
    };
    for (known& k : properties) {
        if (!string_is(name, name_limit, k.name)) continue;
        if (length != k.length) return "UEFI property length";
        k.into.present = true;
        k.into.value = read_cells(value, length / 4);
    }
    return nullptr;
}

const char* walker::node_ends(uint32_t depth) {
    // Takes the first address and size pair of reg; any further pairs are ignored.
    if (depth == 2 && is_ecam_ && reg_ && reg_length_ >= 4 * (address_cells_ + size_cells_)) {
        facts_.has_ecam = true;
        facts_.ecam_base = read_cells(reg_, address_cells_);
        facts_.ecam_size = read_cells(reg_ + 4 * address_cells_, size_cells_);
    }
    if (depth != 2 || !is_memory_ || !reg_) return nullptr;
    uint32_t entry = 4 * (address_cells_ + size_cells_);
    // With two address cells and one size cell an entry is 12 bytes, so a reg of 24 bytes gives
    // ranges at 0 and 12. A partial entry at the end is left out.
    for (uint32_t at = 0; at + entry <= reg_length_; at += entry) {
        if (facts_.memory_count < max_memory_ranges) {
            memory_range& r = facts_.memory[facts_.memory_count];
            r.base = read_cells(reg_ + at, address_cells_);
            r.size = read_cells(reg_ + at + 4 * address_cells_, size_cells_);
        }
        // Counts ranges beyond the array too, so that the report can say how many are not shown;
        // readers must stop at max_memory_ranges.
        ++facts_.memory_count;
    }
    return nullptr;
}

const char* walker::run() {
    if (const char* wrong = check_header()) return wrong;

    uint32_t at = 0, depth = 0;
    bool root_seen = false;
    for (;;) {
        // at may lie past the end after an aligned name; this catches it before the next read.
        if (structure_size_ < 4 || at > structure_size_ - 4) return "structure block unterminated";
        uint32_t token = read_be32(structure_ + at);
        at += 4;
        const char* wrong = nullptr;
        switch (token) {
        case FDT_BEGIN_NODE: {
            if (depth == 0 && root_seen) return "second root node";
            root_seen = true;
            const uint8_t* name = structure_ + at;
            size_t limit = structure_size_ - at;
            size_t n = 0;
            while (n < limit && name[n])
                ++n;
            if (n == limit) return "node name unterminated";
            at += align4(uint32_t(n) + 1);
            // depth rises before the call here and falls after the call in FDT_END_NODE, so both
            // handlers see the same depth for a node.
            wrong = node_begins(++depth, name, limit);
            break;
        }
        case FDT_END_NODE:
            if (depth == 0) return "node end outside a node";
            wrong = node_ends(depth--);
            break;
        case FDT_PROP: {
            if (depth == 0) return "property outside a node";
            // An open node has already used at least 8 bytes and this token 4, so structure_size_
            // is at least 12 and the subtraction cannot wrap.
            if (at > structure_size_ - 8) return "property header";
            uint32_t length = read_be32(structure_ + at);
            uint32_t name_offset = read_be32(structure_ + at + 4);
            at += 8;
            if (length > structure_size_ - at) return "property length";
            if (name_offset >= strings_size_) return "property name offset";
            const uint8_t* value = structure_ + at;
            at += align4(length);
            // The padding may reach past the block even where the value itself fits.
            if (at > structure_size_) return "property length";
            wrong =
                property(depth, strings_ + name_offset, strings_size_ - name_offset, value, length);
            break;
        }
        case FDT_NOP:
            break;
        case FDT_END:
            if (depth != 0 || !root_seen) return "structure block ends inside a node";
            if (has_initrd_start_ != has_initrd_end_) return "initial RAM disk bounds incomplete";
            facts_.has_initrd = has_initrd_start_;
            // The reader of the facts takes end minus start as the size, which must not wrap;
            // equal bounds pass as an empty disk.
            if (facts_.has_initrd && facts_.initrd_end < facts_.initrd_start)
                return "initial RAM disk ends before it starts";
            return nullptr;
        default:
            return "unknown token";
        }
        if (wrong) return wrong;
    }
}

} // namespace

const char* read_device_tree(const uint8_t* blob, tree_facts& facts) {
    return walker(blob, facts).run();
}

} // namespace probe
