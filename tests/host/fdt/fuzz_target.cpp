// libFuzzer target: any bytes as a blob, checked two ways.
//
// Safety: every lookup runs on the blob whatever its header says; a blob whose
// header passes is edited as the hand-over tree is built, and every edit must
// leave a tree whose header still passes.
//
// Against libfdt: on a well-formed blob, the routines of fdt/ and Debian's
// libfdt run side by side on buffers of equal size and contents. The tree is
// opened into buffers a little too small, exactly sized and larger, apart
// from it and over it; then edited as the hand-over tree is built and by a
// script read from the input's bytes after the tree (a built-in one when
// there are none). After every call the two results and the two whole
// buffers must be equal.
//
// Every buffer is a heap block of exactly its size, so that the address
// sanitizer sees any access past it.
#include "fdt/libfdt.h"
#include "tests/host/fdt/blob.h"
#include "tests/host/fdt/libfdt_reference.h"
#include "tests/host/fdt/well_formed.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Reads every byte of a value, so that one reaching past the blob is seen.
void read_all(const char* value, int len) {
    volatile char sink = 0;
    for (int i = 0; i < len; ++i)
        sink = char(sink ^ value[i]);
}

// The names that the scenarios look up, and a name taken from the input.
void lookups(const void* tree, const std::string& own_name) {
    const char* names[] = {"reg", "device_type",   "#address-cells", "compatible", "bootargs",
                           "",    own_name.c_str()};
    int depth = 0, offset = -1;
    for (int steps = 0; steps < 4096; ++steps) {
        offset = fdt_next_node(tree, offset, &depth);
        if (offset < 0) break;
        for (const char* name : names) {
            int len;
            const char* value = static_cast<const char*>(fdt_getprop(tree, offset, name, &len));
            if (value) {
                require(len >= 0);
                read_all(value, len);
            }
            fdt_subnode_offset(tree, offset, name);
        }
    }
    for (int offset = fdt_next_node(tree, -1, nullptr), steps = 0; offset >= 0 && steps < 4096;
         ++steps)
        offset = fdt_next_node(tree, offset, nullptr);
    for (const char* path : {"/", "/chosen", "/memory", "/cpus/cpu@0", "serial0", own_name.c_str()})
        fdt_path_offset(tree, path);
    fdt_num_mem_rsv(tree);
}

// The hand-over tree's edits; on a tree whose header passed, the header
// still passes after each edit that succeeds.
void edits(void* tree, const std::string& own_name) {
    bool valid = fdt_check_header(tree) == 0;
    auto keeps_header = [&](int result) {
        if (valid && result >= 0) require(fdt_check_header(tree) == 0);
        return result;
    };
    int chosen = fdt_subnode_offset(tree, 0, "chosen");
    if (chosen < 0) chosen = keeps_header(fdt_add_subnode(tree, 0, "chosen"));
    keeps_header(fdt_setprop(tree, chosen, "bootargs", "console=ttyAMA0", 16));
    keeps_header(
        fdt_setprop(tree, chosen, "quarn,uefi-mmap-start", "\xff\xff\xff\xff\xff\xff\xff\xff", 8));
    keeps_header(fdt_setprop(tree, 0, own_name.c_str(), own_name.data(), int(own_name.size())));
    keeps_header(fdt_add_subnode(tree, chosen, own_name.c_str()));
    int n = fdt_num_mem_rsv(tree);
    for (int i = n - 1; i >= 0; --i)
        keeps_header(fdt_del_mem_rsv(tree, i));
    if (n >= 0 && fdt_del_mem_rsv(tree, 0) == -FDT_ERR_NOTFOUND)
        require(fdt_num_mem_rsv(tree) == 0);
    chosen = fdt_path_offset(tree, "/chosen");
    keeps_header(
        fdt_setprop_inplace(tree, chosen, "quarn,uefi-mmap-start", "\0\0\0\0\x80\0\0\0", 8));
    uint32_t before = fdt_totalsize(tree);
    if (keeps_header(fdt_pack(tree)) == 0) require(fdt_totalsize(tree) <= before);
    lookups(tree, own_name);
}

// A copy of the input as a blob, its total size no larger than the copy.
blob blob_of(const uint8_t* data, size_t size) {
    blob b(std::max<size_t>(size, FDT_V17_SIZE));
    std::memcpy(b.data(), data, size);
    if (fdt_totalsize(b.data()) > b.size()) fdt_set_totalsize(b.data(), uint32_t(b.size()));
    return b;
}

void check_safety(const uint8_t* data, size_t size) {
    // A name from the last bytes of the input, for lookups and edits.
    std::string own_name(reinterpret_cast<const char*>(data) + size - std::min<size_t>(size, 12),
                         std::min<size_t>(size, 12));
    own_name = own_name.c_str();

    blob raw = blob_of(data, size);
    lookups(raw.data(), own_name);
    // Edits in place, on a blob without free space.
    edits(raw.data(), own_name);

    blob input = blob_of(data, size);
    if (fdt_check_header(input.data()) != 0) return;
    blob open(fdt_totalsize(input.data()) + 512);
    if (fdt_open_into(input.data(), open.data(), int(open.size())) == 0) {
        require(fdt_check_header(open.data()) == 0 && fdt_totalsize(open.data()) == open.size());
        edits(open.data(), own_name);
    }
}

// ---- Against libfdt ----

// The input's bytes after its tree, read one at a time; past their end every
// byte reads as 0, so that any input is a script. Its first byte gives the
// free space of the tree that is edited, in units of 16 bytes; then come
// the edits (enum op below), each a code and its arguments.
class script {
  public:
    script(const uint8_t* bytes, size_t size) : p_(bytes), left_(size) {}
    uint8_t byte() {
        if (!left_) return 0;
        --left_;
        return *p_++;
    }
    uint32_t word16() {
        uint32_t high = byte();
        return high << 8 | byte();
    }
    bool done() const { return left_ == 0; }

  private:
    const uint8_t* p_;
    size_t left_;
};

// One buffer per side, equal in size and patterned alike; the tree lies at
// offset at of both.
struct sides {
    explicit sides(size_t size) : ours(size), theirs(size) {
        for (size_t i = 0; i < size; ++i)
            ours.data()[i] = theirs.data()[i] = pattern_byte(i);
    }
    uint8_t* tree(bool our_side) { return (our_side ? ours : theirs).data() + at; }
    size_t room() const { return ours.size() - at; }

    blob ours, theirs;
    size_t at = 0;
};

// The call that is running, for the report of a difference.
std::string step;

[[noreturn]] void parted(const std::string& what) {
    std::fprintf(stderr, "fdt/ and libfdt part at %s: %s\n", step.c_str(), what.c_str());
    __builtin_trap();
}

// Equal results and equal buffers, byte for byte; with mask_boot_cpu, but for
// the tree's boot CPU field (which libfdt fills from bytes it has just
// overwritten when it reorders a tree over itself; the unit tests check ours).
void agree(int ours, int theirs, const sides& s, bool mask_boot_cpu = false) {
    if (ours != theirs)
        parted("results " + std::to_string(ours) + " and " + std::to_string(theirs) + " (libfdt)");
    const uint8_t *a = s.ours.data(), *b = s.theirs.data();
    if (std::memcmp(a, b, s.ours.size()) == 0) return;
    size_t boot_cpu = s.at + offsetof(fdt_header, boot_cpuid_phys);
    for (size_t i = 0; i < s.ours.size(); ++i)
        if (a[i] != b[i] && !(mask_boot_cpu && i - boot_cpu < 4))
            parted("byte " + std::to_string(i) + " of " + std::to_string(s.ours.size()) + ": " +
                   std::to_string(a[i]) + " and " + std::to_string(b[i]) + " (libfdt)");
}

// Runs call(fdt, tree, our_side) on both sides; they must agree.
template <class Call> int both(sides& s, const std::string& what, Call call) {
    step = what;
    int ours = call(our_fdt, s.tree(true), true);
    int theirs = call(reference_fdt(), s.tree(false), false);
    agree(ours, theirs, s);
    return ours;
}

// Opens the tree of from into a new pair of buffers of exactly size bytes.
int open_apart(sides& from, sides& to, size_t size, const std::string& what) {
    step = what;
    int ours = our_fdt.open_into(from.tree(true), to.tree(true), int(size));
    int theirs = reference_fdt().open_into(from.tree(false), to.tree(false), int(size));
    agree(ours, theirs, to);
    agree(0, 0, from); // the source is only read
    return ours;
}

std::vector<int> nodes_of(const void* tree) {
    std::vector<int> nodes;
    for (int offset = fdt_next_node(tree, -1, nullptr); offset >= 0 && nodes.size() < 64;
         offset = fdt_next_node(tree, offset, nullptr))
        nodes.push_back(offset);
    return nodes;
}

// A node of the tree, or now and then an offset that is none.
int pick_node(script& in, const void* tree) {
    static const int not_nodes[] = {-1, -FDT_ERR_BADOFFSET, 1, 4, 8, 0x7fffffff};
    uint8_t b = in.byte();
    if (b >= 250) return not_nodes[b - 250];
    std::vector<int> nodes = nodes_of(tree);
    return nodes.empty() ? 0 : nodes[b % nodes.size()];
}

// The strings block, as far as it lies inside the buffer.
std::string strings_block(const uint8_t* tree, size_t room) {
    size_t at = fdt_off_dt_strings(tree), size = fdt_size_dt_strings(tree);
    if (at > room) return "";
    return std::string(reinterpret_cast<const char*>(tree) + at, std::min(size, room - at));
}

// A name: the string at any offset of the strings block (a whole string or
// the tail of one), the block's last string or a tail of it, a name the
// hand-over tree uses, or bytes of the script. Names are copies: none points
// into the tree.
std::string pick_name(script& in, const std::string& strings) {
    static const char* const known[] = {"bootargs",
                                        "quarn,initrd-start",
                                        "quarn,uefi-mmap-start",
                                        "reg",
                                        "compatible",
                                        "#address-cells",
                                        "#size-cells",
                                        "linux,phandle",
                                        "phandle",
                                        "cells",
                                        "chosen",
                                        "memory@0",
                                        "",
                                        "a"};
    switch (in.byte() % 4) {
    case 0:
        return strings.empty() ? "" : std::string(strings.c_str() + in.word16() % strings.size());
    case 1: {
        std::string body = strings;
        if (!body.empty() && body.back() == '\0') body.pop_back();
        size_t start = body.rfind('\0');
        std::string last = body.substr(start == std::string::npos ? 0 : start + 1);
        uint8_t skip = in.byte();
        return last.substr(skip < 128 ? 0 : skip % (last.size() + 1)).c_str();
    }
    case 2:
        return known[in.byte() % std::size(known)];
    default: {
        std::string name(in.byte() % 16, '\0');
        for (char& c : name)
            c = char(in.byte());
        return name.c_str();
    }
    }
}

// len bytes of the tree itself, between the start of its reservation map and
// the end of its strings block (not its header, not its free space), from a
// point the script gives as a fraction of that span in 16 bits.
struct tree_bytes {
    uint32_t offset, len;
};
tree_bytes pick_tree_bytes(script& in, const uint8_t* tree, size_t room, uint32_t len) {
    uint64_t start = fdt_off_mem_rsvmap(tree),
             end = uint64_t(fdt_off_dt_strings(tree)) + fdt_size_dt_strings(tree);
    end = std::min<uint64_t>(end, room);
    uint64_t fraction = in.word16();
    if (start >= end) return {uint32_t(std::min<uint64_t>(start, room)), 0};
    uint32_t offset = uint32_t(start + (fraction * (end - start) >> 16));
    return {offset, uint32_t(std::min<uint64_t>(len, end - offset))};
}

enum op : uint8_t {
    op_setprop,           // node, name, length, value bytes
    op_setprop_from_tree, // node, name, length, where the value lies in the tree
    op_inplace,           // node, name, length (odd: the property's own), value bytes
    op_inplace_from_tree, // node, name, length as op_inplace, where in the tree
    op_add_subnode,       // node, name
    op_del_mem_rsv,       // index
    op_pack,
    op_reopen, // mode (even: into new buffers, odd: in place), size change
    op_count,
};

// One edit of the script on both sides. A value taken from the tree is
// handed to libfdt as a copy made before the call: libfdt reads such a value
// after its own move (a difference the unit tests keep), while the routines
// here write what it held before, as libfdt writes the copy.
void run_op(script& in, sides& s) {
    uint8_t code = in.byte() % op_count;
    if (code == op_pack) {
        both(s, "pack", [](const fdt_api& f, uint8_t* t, bool) { return f.pack(t); });
        return;
    }
    if (code == op_del_mem_rsv) {
        int n = in.byte() % 5;
        both(s, "del_mem_rsv(" + std::to_string(n) + ")",
             [&](const fdt_api& f, uint8_t* t, bool) { return f.del_mem_rsv(t, n); });
        return;
    }
    if (code == op_reopen) {
        bool in_place = in.byte() & 1;
        int64_t size = int64_t(fdt_totalsize(s.tree(true))) + int(in.byte() % 24) - 4;
        size = std::clamp<int64_t>(size, 0, in_place ? int64_t(s.room()) : 0x100000);
        std::string what = std::string("open_into(") + (in_place ? "in place, " : "apart, ") +
                           std::to_string(size) + ")";
        if (in_place) {
            both(s, what,
                 [&](const fdt_api& f, uint8_t* t, bool) { return f.open_into(t, t, int(size)); });
        } else {
            sides next{size_t(size)};
            if (open_apart(s, next, size_t(size), what) == 0) s = std::move(next);
        }
        return;
    }

    int node = pick_node(in, s.tree(true));
    std::string name = pick_name(in, strings_block(s.tree(true), s.room()));
    std::string what = "(" + std::to_string(node) + ", \"" + printable(name) + "\"";
    if (code == op_add_subnode) {
        both(s, "add_subnode" + what + ")", [&](const fdt_api& f, uint8_t* t, bool) {
            return f.add_subnode(t, node, name.c_str());
        });
        return;
    }

    bool inplace = code == op_inplace || code == op_inplace_from_tree;
    uint8_t len_byte = in.byte();
    int own_len = -1;
    if (inplace && (len_byte & 1)) fdt_getprop(s.tree(true), node, name.c_str(), &own_len);
    uint32_t len = own_len >= 0 ? uint32_t(own_len) : len_byte % 40u;
    std::vector<uint8_t> value;
    uint32_t offset = 0;
    bool from_tree = code == op_setprop_from_tree || code == op_inplace_from_tree;
    if (from_tree) {
        tree_bytes v = pick_tree_bytes(in, s.tree(true), s.room(), len);
        offset = v.offset, len = v.len;
        value.assign(s.tree(false) + offset, s.tree(false) + offset + len);
        what += ", tree + " + std::to_string(offset);
    } else {
        value.resize(len);
        for (uint8_t& b : value)
            b = in.byte();
    }
    what += ", " + std::to_string(len) + ")";
    both(s, (inplace ? "setprop_inplace" : "setprop") + what,
         [&](const fdt_api& f, uint8_t* t, bool our_side) {
             const void* val = from_tree && our_side ? t + offset : value.data();
             return inplace ? f.setprop_inplace(t, node, name.c_str(), val, int(len))
                            : f.setprop(t, node, name.c_str(), val, int(len));
         });
}

// The script of an input that has no bytes after its tree: room for the
// edits; values taken from early, middle and late in the tree (the strings
// block) for properties that grow, shrink or are new; the block's last name
// and the tail of its first one reused; opens a byte short and exactly sized.
// clang-format off
const uint8_t built_in_script[] = {
    16,                                            // 256 bytes of room
    op_setprop_from_tree, 0, 2, 4, 16, 0xf0, 0,    // root "compatible", 16 bytes, late
    op_setprop_from_tree, 0, 2, 4, 39, 0x20, 0,    //   and 39 bytes, early
    op_setprop_from_tree, 1, 2, 0, 38, 0x80, 0,    // second node "bootargs", 38 bytes, middle
    op_setprop_from_tree, 0, 2, 7, 7, 0x08, 0,     // root "linux,phandle", 7 bytes, early
    op_setprop, 2, 1, 0, 4, 1, 2, 3, 4,            // third node, the block's last name
    op_setprop_from_tree, 3, 1, 0, 30, 0xf8, 0,    // fourth node, the same, 30 bytes, late
    op_add_subnode, 0, 2, 10,                      // root "chosen", which exists
    op_inplace_from_tree, 0, 2, 5, 1, 0x80, 0,     // root "#address-cells", its own length
    op_reopen, 0, 3,                               // apart, a byte short
    op_reopen, 0, 4,                               // apart, exactly sized
    op_pack,
    op_reopen, 1, 20,                              // in place, 16 bytes more
    op_setprop_from_tree, 0, 0, 0, 1, 39, 0x40, 0, // root, the first name's tail, 39 bytes
    op_del_mem_rsv, 0,
};
// clang-format on

void compare_with_libfdt(const uint8_t* data, size_t size) {
    blob input = blob_of(data, size);
    uint32_t total = fdt_totalsize(input.data());
    if (!well_formed(input.data())) return;
    script in = size > total ? script(data + total, size - total)
                             : script(built_in_script, sizeof built_in_script);

    sides source{total};
    std::memcpy(source.ours.data(), input.data(), total);
    std::memcpy(source.theirs.data(), input.data(), total);
    // The size of the tree gathered behind a new header.
    uint64_t packed = uint64_t(FDT_V17_SIZE) +
                      (uint64_t(fdt_num_mem_rsv(input.data())) + 1) * sizeof(fdt_reserve_entry) +
                      fdt_size_dt_struct(input.data()) + fdt_size_dt_strings(input.data());
    if (fdt_version(input.data()) < 17) packed = total;
    packed = std::min<uint64_t>(packed, 0x100000);

    for (uint64_t size : {uint64_t(total) - 1, uint64_t(total), packed - 1, packed}) {
        sides to{size_t(size)};
        open_apart(source, to, size_t(size), "open_into(apart, " + std::to_string(size) + ")");
    }
    // Over the tree: a copy gathered behind a new header that would overlap
    // the tree is made just behind it, if the buffer reaches that far; the
    // rooms a byte short of that, exactly that, and more.
    const struct { size_t from, to; } places[] = {{0, 0}, {0, 8}, {8, 0}};
    for (auto [from, to] : places) {
        size_t behind = from + total + packed - to;
        for (size_t room : {behind - 1, behind, std::max<size_t>(total, packed) + 64}) {
            sides over{std::max(to + room, from + total)};
            std::memcpy(over.ours.data() + from, input.data(), total);
            std::memcpy(over.theirs.data() + from, input.data(), total);
            step = "open_into(from " + std::to_string(from) + " to " + std::to_string(to) + ", " +
                   std::to_string(room) + ")";
            int ours = our_fdt.open_into(over.ours.data() + from, over.ours.data() + to, int(room));
            int theirs = reference_fdt().open_into(over.theirs.data() + from,
                                                   over.theirs.data() + to, int(room));
            over.at = to;
            agree(ours, theirs, over, true);
        }
    }

    sides s{std::max<size_t>(total, packed) + 16 * in.byte()};
    if (open_apart(source, s, s.ours.size(), "open_into(edits)") != 0) return;

    // The hand-over tree's edits.
    int chosen = both(s, "subnode_offset(chosen)", [](const fdt_api& f, uint8_t* t, bool) {
        return f.subnode_offset(t, 0, "chosen");
    });
    if (chosen < 0)
        chosen = both(s, "add_subnode(chosen)", [](const fdt_api& f, uint8_t* t, bool) {
            return f.add_subnode(t, 0, "chosen");
        });
    both(s, "setprop(bootargs)", [&](const fdt_api& f, uint8_t* t, bool) {
        return f.setprop(t, chosen, "bootargs", "console=ttyAMA0", 16);
    });
    both(s, "setprop(quarn,uefi-mmap-start)", [&](const fdt_api& f, uint8_t* t, bool) {
        return f.setprop(t, chosen, "quarn,uefi-mmap-start", "\xff\xff\xff\xff\xff\xff\xff\xff", 8);
    });
    for (int n = fdt_num_mem_rsv(s.tree(true)) - 1; n >= 0; --n)
        both(s, "del_mem_rsv(" + std::to_string(n) + ")",
             [&](const fdt_api& f, uint8_t* t, bool) { return f.del_mem_rsv(t, n); });

    for (int ops = 0; ops < 64 && !in.done(); ++ops)
        run_op(in, s);
    both(s, "pack at the end", [](const fdt_api& f, uint8_t* t, bool) { return f.pack(t); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_safety(data, size);
    compare_with_libfdt(data, size);
    return 0;
}
