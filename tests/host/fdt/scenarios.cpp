/*
 * Runs fixed lists of calls through whichever fdt_api it is given and writes each result down as a
 * line of text, so that two implementations can be compared by their transcripts. The read
 * scenario collects the tree's nodes in one walk and builds its later queries from them. The edit
 * scenarios work on patterned buffers and add a digest of the whole buffer to the results, which
 * also shows changes outside the tree. Offsets are recorded relative to the tree, never as
 * addresses. Edits move nodes, so the order of the calls is part of each scenario: a changed or
 * added call changes the expected text.
 */
#include "tests/host/fdt/scenarios.h"

#include "tests/host/fdt/blob.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

class recorder {
  public:
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // Longer text is cut off at 511 characters without an error, so callers with lists of open
        // length split them into several lines.
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        lines.push_back(text);
    }
    transcript lines;
};

// The test's own reading of a blob, bounded by its totalsize.
struct raw_view {
    // The blob must really hold totalsize bytes, because every bound below rests on that field.
    explicit raw_view(const void* tree)
        : base(static_cast<const char*>(tree)), total(fdt_totalsize(tree)),
          version(fdt_version(tree)) {}

    // The node name at a structure offset; before version 16 the last
    // component of the full path the node carries.
    std::string leaf_name(int offset) const {
        // The 4 skips the tag in front of the name. The sum is made in 64 bits so that a large
        // block offset from a damaged header cannot wrap round to a small one.
        uint64_t at = uint64_t(fdt_off_dt_struct(base)) + uint32_t(offset) + 4;
        if (offset < 0 || at >= total) return "";
        // A name without a terminator ends at the blob's end instead of running past it.
        std::string name(base + at, strnlen(base + at, total - at));
        // "/soc/uart@1000" gives "uart@1000". Without a slash rfind returns npos, and npos + 1 is
        // 0, which keeps the whole name.
        if (version < 16) name = name.substr(name.rfind('/') + 1);
        return name;
    }

    // The strings of the strings block, each once, in their order.
    std::vector<std::string> strings() const {
        uint64_t start = fdt_off_dt_strings(base);
        // Headers before version 3 have no size field for this block, so it is taken to reach the
        // end of the blob.
        uint64_t end = version >= 3 ? start + fdt_size_dt_strings(base) : total;
        std::vector<std::string> out;
        for (uint64_t at = start; at < std::min<uint64_t>(end, total);) {
            size_t len = strnlen(base + at, std::min<uint64_t>(end, total) - at);
            // Only the stored copy is limited to 80 characters; the step to the next string still
            // uses the full length, so the scan stays in step with the terminators.
            std::string s(base + at, std::min<size_t>(len, 80));
            if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
            at += len + 1;
        }
        return out;
    }

    const char* base;
    uint32_t total, version;
};

// "uart@1000" gives "uart"; a name without "@" comes back whole, since find then returns npos.
std::string without_unit(const std::string& name) {
    return name.substr(0, name.find('@'));
}

// A node as the walk found it. The root has parent -1 and path "/". Offsets hold only as long as
// the tree is not edited.
struct node {
    int offset, parent;
    std::string path, leaf;
};

// Walks the whole tree with depth, writing down each node, and returns them.
std::vector<node> walk_with_depth(const fdt_api& fdt, const void* tree, recorder& r) {
    raw_view raw(tree);
    std::vector<node> nodes;
    std::vector<int> parents;        // offsets of the nodes on the way down
    std::vector<std::string> branch; // their names below the root
    int depth = 0, offset = -1;
    // The limit ends the walk even if a damaged tree or a faulty routine never reports an end.
    for (int steps = 0; steps < 100000; ++steps) {
        offset = fdt.next_node(tree, offset, &depth);
        if (offset < 0) break;
        r("next_node = %d depth %d", offset, depth);
        // Such a depth is recorded but the node is not collected: the resizes below need a depth
        // of at least 1, and the upper limit keeps paths short.
        if (depth < 1 || depth > 64) continue;
        std::string leaf = raw.leaf_name(offset);
        // Drops what is left of deeper or sibling branches. The root has depth 1, so for
        // "/soc/uart" at depth 3 this keeps two parents, the root and "soc", and the branch, which
        // leaves the root out, keeps just "soc" before "uart" is added.
        parents.resize(depth - 1);
        branch.resize(depth > 1 ? depth - 2 : 0);
        if (depth > 1) branch.push_back(leaf);
        std::string path;
        for (const std::string& c : branch)
            path += "/" + c;
        nodes.push_back(
            {offset, parents.empty() ? -1 : parents.back(), path.empty() ? "/" : path, leaf});
        // Pushed only after the node was written down, or the node would be its own parent.
        parents.push_back(offset);
    }
    r("next_node end = %d depth %d", offset, depth);
    return nodes;
}

// The same walk with a null depth pointer, which the routine has to accept. Its offsets should be
// those of the walk above.
void walk_without_depth(const fdt_api& fdt, const void* tree, recorder& r) {
    std::string seen;
    int offset = -1;
    for (int steps = 0; steps < 100000; ++steps) {
        offset = fdt.next_node(tree, offset, nullptr);
        if (offset < 0) break;
        seen += " " + std::to_string(offset);
        // Flushed soon after 400 characters, so that a line with its prefix stays within the
        // recorder's 512 bytes.
        if (seen.size() > 400) r("next_node without depth:%s", seen.c_str()), seen.clear();
    }
    r("next_node without depth:%s end %d", seen.c_str(), offset);
}

// The descendants of a node, as a walk that starts at depth 0 there.
void walk_subtree(const fdt_api& fdt, const void* tree, int start, recorder& r) {
    std::string seen;
    int depth = 0, offset = start;
    for (int steps = 0; steps < 100000; ++steps) {
        offset = fdt.next_node(tree, offset, &depth);
        // Children have depth 1 here, so a depth of 0 or less means that the walk has left the
        // subtree. The last line records where it stopped and with which depth.
        if (offset < 0 || depth <= 0) break;
        seen += " " + std::to_string(offset) + "/" + std::to_string(depth);
        if (seen.size() > 400) r("subtree %d:%s", start, seen.c_str()), seen.clear();
    }
    r("subtree %d:%s end %d/%d", start, seen.c_str(), offset, depth);
}

void getprop(const fdt_api& fdt, const void* tree, int node, const std::string& name, recorder& r) {
    // A value no real length has, so a call that leaves the length unwritten shows up in the
    // transcript.
    int len = INT_MIN;
    const void* value = fdt.getprop(tree, node, name.c_str(), &len);
    const void* again = fdt.getprop(tree, node, name.c_str(), nullptr);
    // The distance from the tree's start, since the addresses themselves differ from run to run;
    // -1 stands for a null result.
    long at = value ? long(static_cast<const char*>(value) - static_cast<const char*>(tree)) : -1;
    r("getprop(%d, \"%s\") = %ld len %d%s", node, printable(name).c_str(), at, len,
      again == value ? "" : " (differs without a length pointer)");
}

// Asks for the node's path in six spellings: as it is, with a slash behind it, with doubled
// slashes, without unit addresses, and with a stray "@" or "x" at the end.
void paths(const fdt_api& fdt, const void* tree, const node& n, recorder& r) {
    std::string doubled, plain;
    for (char c : n.path)
        doubled += c == '/' ? std::string("//") : std::string(1, c);
    // Takes one component with its leading slash per round: "/soc/uart@1000" gives "/soc", then
    // "/uart". In the last round end is npos, which also ends the loop.
    for (size_t at = 0; at < n.path.size();) {
        size_t end = n.path.find('/', at + 1);
        plain += without_unit(n.path.substr(at, end - at));
        at = end;
    }
    for (const std::string& p : {n.path, n.path + "/", doubled, plain, n.path + "@", n.path + "x"})
        r("path_offset(\"%s\") = %d", printable(p).c_str(), fdt.path_offset(tree, p.c_str()));
}

void subnodes(const fdt_api& fdt, const void* tree, const node& n, recorder& r) {
    // The root is nobody's subnode.
    if (n.parent < 0) return;
    // An empty leaf, possible in a damaged tree, must not reach size() - 1, which would wrap.
    std::string cut = n.leaf.empty() ? n.leaf : n.leaf.substr(0, n.leaf.size() - 1);
    // For "uart@1000" these are the name itself, "uart", "uart@1000x", "uart@100" and
    // "uart@1000@".
    for (const std::string& s : {n.leaf, without_unit(n.leaf), n.leaf + "x", cut, n.leaf + "@"})
        r("subnode_offset(%d, \"%s\") = %d", n.parent, printable(s).c_str(),
          fdt.subnode_offset(tree, n.parent, s.c_str()));
}

// Asked of every tree, whether or not it has such nodes, so the error codes are compared too. A
// path that does not start with a slash begins with an alias.
const char* const fixed_paths[] = {
    "/",
    "",
    "//",
    "///",
    "/chosen",
    "chosen",
    "/chosen/",
    "/chosen//",
    "//chosen",
    "/absent",
    "/memory",
    "/memory@",
    "/memory@80000000",
    "/memory@8",
    "memory",
    "/cpus/cpu",
    "/cpus/cpu@1",
    "/soc/uart",
    "/soc/uart@2000/",
    "/soc/bus@3000/leaf",
    "/soc/bus/leaf@3100",
    "/node",
    "/node@2",
    "/dev@1,2",
    "/dev@1",
    "/a/b/c/d/e/f/g/h",
    "/a/b/c/d/e/f/g/h/i",
    "serial0",
    "serial0/",
    "serial0//",
    "serial0/x",
    "soc",
    "soc/uart@1000",
    "soc/bus@3000/leaf@3100",
    "unterminated",
    "unterminated/uart@1000",
    "absent",
    "absent/x",
    "/aliases",
    "aliases",
    "x/",
    "/chosen/bootargs",
    "/\x01",
};

} // namespace

// Only reads the tree. A header that fails the check does not stop the scenario, so the caller
// decides which blobs may come here; totalsize must not exceed the buffer in any case.
transcript read_scenario(const fdt_api& fdt, const void* tree) {
    recorder r;
    raw_view raw(tree);
    r("check_header = %d", fdt.check_header(tree));
    r("num_mem_rsv = %d", fdt.num_mem_rsv(tree));

    std::vector<node> nodes = walk_with_depth(fdt, tree, r);
    walk_without_depth(fdt, tree, r);
    // Limited to the first nodes, because a walk per node over nested subtrees grows much faster
    // than the tree.
    for (size_t i = 0; i < nodes.size() && i < 24; ++i)
        walk_subtree(fdt, tree, nodes[i].offset, r);

    for (const char* p : fixed_paths)
        r("path_offset(\"%s\") = %d", printable(p).c_str(), fdt.path_offset(tree, p));
    for (const char* name : {"chosen", "chosen/", "/chosen", "soc/uart@1000", "", "@", "memory@",
                             "memory@80000000", "memory@8000", "cpus", "cpu@0", "node@", "dev@1,2"})
        r("subnode_offset(0, \"%s\") = %d", name, fdt.subnode_offset(tree, 0, name));
    for (size_t i = 0; i < nodes.size() && i < 3000; ++i) {
        paths(fdt, tree, nodes[i], r);
        subnodes(fdt, tree, nodes[i], r);
    }

    // Every name of the strings block and a few others on every node, or on
    // an even sample of them in a large tree.
    std::vector<std::string> names = raw.strings();
    // "re", "eg" and "reg " come close to "reg" without being equal, and "cells" is the tail of
    // "#address-cells", so a lookup that compares only part of a name gives itself away.
    for (const char* extra :
         {"absent", "", "re", "eg", "reg ", "#address-cells", "phandle", "cells"})
        names.push_back(extra);
    // Up to 39999 pairs the stride is 1 and every pair is asked. With 5000 nodes and 30 names,
    // 150000 pairs give a stride of 4. The first four names are asked on every node regardless.
    size_t pairs = nodes.size() * names.size(), stride = pairs / 40000 + 1;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (size_t j = 0; j < names.size(); ++j)
            if ((i * names.size() + j) % stride == 0 || j < 4)
                getprop(fdt, tree, nodes[i].offset, names[j], r);

    // Offsets that are not nodes: negative, misaligned, inside a node, past the end.
    int first_prop = nodes.empty() ? 8 : nodes[0].offset + 8;
    // first_prop is the token behind the root's tag and its padded empty name, 4 bytes each. The
    // block's size is the first offset past its end, and 4 less is its last token.
    for (int bad : {-1, -FDT_ERR_BADOFFSET, INT_MIN, 1, 2, 3, 4, 8, first_prop, int(raw.total),
                    int(fdt_size_dt_struct(tree)), int(fdt_size_dt_struct(tree) - 4), INT_MAX}) {
        int depth = 0;
        r("bad offset %d: next_node %d / %d (depth %d), subnode_offset %d", bad,
          fdt.next_node(tree, bad, nullptr), fdt.next_node(tree, bad, &depth), depth,
          fdt.subnode_offset(tree, bad, "chosen"));
        getprop(fdt, tree, bad, "reg", r);
        getprop(fdt, tree, bad, "#address-cells", r);
    }
    return r.lines;
}

namespace {

// An edit buffer of size bytes in the test pattern.
blob patterned(size_t size, size_t misalign = 0) {
    blob b(size, 0, misalign);
    // Both implementations start from the same contents, so bytes that neither should touch can be
    // part of the digest.
    for (size_t i = 0; i < size; ++i)
        b.data()[i] = pattern_byte(i);
    return b;
}

// Makes an edit, then records its result and the state of the whole buffer. It holds references
// only, so the recorder and the buffer must outlive it.
struct editor {
    const fdt_api& fdt;
    recorder& r;
    blob& buf;

    // Covers the whole buffer and not just totalsize bytes, so leftovers in the free space have to
    // match as well.
    std::string state() const { return digest(buf.data(), buf.size()); }
    // The digest is taken here, after a call written as the result argument has already run, so it
    // shows the buffer after the edit.
    void note(const std::string& what, int result) {
        r("%s = %d [%s]", what.c_str(), result, state().c_str());
    }
    void* tree() { return buf.data(); }

    // The string serves as a byte container: its size is the property's length, zero bytes inside
    // count, and the terminator does not.
    int setprop(int node, const char* name, const std::string& value) {
        int result = fdt.setprop(tree(), node, name, value.data(), int(value.size()));
        note("setprop(" + std::to_string(node) + ", " + name + ", " + std::to_string(value.size()) +
                 " bytes)",
             result);
        return result;
    }
    int inplace(int node, const char* name, const std::string& value) {
        int result = fdt.setprop_inplace(tree(), node, name, value.data(), int(value.size()));
        note("setprop_inplace(" + std::to_string(node) + ", " + name + ", " +
                 std::to_string(value.size()) + " bytes)",
             result);
        return result;
    }
    int add(int parent, const char* name) {
        int result = fdt.add_subnode(tree(), parent, name);
        note("add_subnode(" + std::to_string(parent) + ", \"" + name + "\")", result);
        return result;
    }
    // Looks the node up afresh, because edits in front of it move it and make a stored offset
    // stale.
    int chosen() {
        int result = fdt.subnode_offset(tree(), 0, "chosen");
        r("subnode_offset(0, chosen) = %d", result);
        return result;
    }
};

// The highest byte comes first: 0x80000000 gives 00 00 00 00 80 00 00 00.
std::string big_endian64(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = char(v >> (56 - 8 * i));
    return s;
}

// The properties of "/chosen" that the hand-over tree receives, the memory
// map ones as placeholders, and then those rewritten in place.
void chosen_properties(editor& e) {
    int chosen = e.chosen();
    if (chosen < 0) chosen = e.add(0, "chosen");
    std::string cmdline = "console=ttyAMA0 root=/dev/vda rw";
    // The extra byte is the terminator, which belongs to a string property: 32 characters make a
    // value of 33 bytes.
    e.setprop(chosen, "bootargs", std::string(cmdline.c_str(), cmdline.size() + 1));
    e.setprop(chosen, "quarn,initrd-start", big_endian64(0x80000000));
    e.setprop(chosen, "quarn,initrd-end", big_endian64(0x100000000));
    chosen = e.chosen();
    e.setprop(chosen, "quarn,uefi-system-table", big_endian64(0xbfe12340));
    // The placeholders must have the lengths of the final values below, 8, 4, 4 and 4 bytes,
    // because a rewrite in place cannot change a property's length.
    e.setprop(chosen, "quarn,uefi-mmap-start", std::string(8, '\xff'));
    e.setprop(chosen, "quarn,uefi-mmap-size", std::string(4, '\xff'));
    e.setprop(chosen, "quarn,uefi-mmap-desc-size", std::string(4, '\xff'));
    e.setprop(chosen, "quarn,uefi-mmap-desc-ver", std::string(4, '\xff'));
    chosen = e.fdt.path_offset(e.tree(), "/chosen");
    e.r("path_offset(/chosen) = %d", chosen);
    e.inplace(chosen, "quarn,uefi-mmap-start", big_endian64(0xbf000000));
    // The explicit length is needed: built from the bare literal, the string would end at the
    // first zero byte and be empty.
    e.inplace(chosen, "quarn,uefi-mmap-size", std::string("\0\0\x0c\x80", 4));
    e.inplace(chosen, "quarn,uefi-mmap-desc-size", std::string("\0\0\0\x30", 4));
    e.inplace(chosen, "quarn,uefi-mmap-desc-ver", std::string("\0\0\0\x01", 4));
}

// Properties created, grown, shrunk, rewritten and emptied; names that are
// tails of other names; edits on offsets that are not nodes.
void property_edits(editor& e) {
    int chosen = e.chosen();
    // The lengths run 3, 13, 2, 2, 0. Padded to 4 bytes that is 4, 16, 4, 4, 0, so the blocks
    // behind move up, move back, stay, and move back again.
    e.setprop(chosen, "quarn,new", "\x11\x22\x33");
    e.setprop(chosen, "quarn,new", "abcdefghijklm");
    e.setprop(chosen, "quarn,new", "xy");
    e.setprop(chosen, "quarn,new", "zw");
    e.setprop(chosen, "quarn,new", "");
    e.setprop(0, "phandle", std::string("\0\0\0\x07", 4));
    e.setprop(0, "cells", "1234");
    e.setprop(0, "quarn,basic", "tail of a value, not of a name");
    e.setprop(0, "model", "a longer model name than before");
    e.setprop(0, "model", "m");
    // The property is empty by now, so a value of length 0 fits and one of length 1 does not.
    e.inplace(chosen, "quarn,new", "");
    e.inplace(chosen, "quarn,new", "x");
    // "model" was left with 1 byte, so of these three only "n" has the right length.
    e.inplace(0, "model", std::string("n\0", 2));
    e.inplace(0, "model", "n");
    e.inplace(0, "model", std::string("nnn", 3));
    e.inplace(0, "absent", "1234");
    for (int bad : {-1, -FDT_ERR_BADOFFSET, 1, 3, 8, 0x7fffffff}) {
        e.setprop(bad, "x", "1234");
        e.inplace(bad, "model", "n");
    }
}

void node_edits(editor& e) {
    // The offset stays good for the edits below, because children and their contents go in behind
    // the parent's own start.
    int parent = e.add(0, "quarn-node");
    e.add(0, "quarn-node");
    if (parent >= 0) {
        e.add(parent, "child@1");
        // libfdt lets a name without a unit address match a node that has one, so "child" counts
        // as existing once "child@1" is there.
        e.add(parent, "child");
        e.add(parent, "child@2");
        e.add(parent, "child@1");
        int grandchild = e.add(parent, "child@3");
        e.add(grandchild, "leaf");
        // Still the right offset after the leaf was added, since that went in behind the start of
        // this node.
        e.setprop(grandchild, "reg", "12345678");
    }
    e.add(0, "memory");
    e.add(0, "memory@1");
    e.add(0, "");
    e.add(0, "with/slash");
    for (int bad : {-1, -FDT_ERR_BADOFFSET, 1, 3, 8, 0x7fffffff})
        e.add(bad, "x");
}

// The reservations deleted from the last, as the hand-over tree does, then
// indices that are not there.
void reservation_edits(editor& e) {
    int n = e.fdt.num_mem_rsv(e.tree());
    e.r("num_mem_rsv = %d", n);
    // Going down keeps the remaining indices valid; deleting entry 0 first would renumber the
    // others. A negative count skips the loop.
    for (int i = n - 1; i >= 0; --i)
        e.note("del_mem_rsv(" + std::to_string(i) + ")", e.fdt.del_mem_rsv(e.tree(), i));
    for (int i : {0, 1, n})
        e.note("del_mem_rsv(" + std::to_string(i) + ")", e.fdt.del_mem_rsv(e.tree(), i));
    e.r("num_mem_rsv = %d", e.fdt.num_mem_rsv(e.tree()));
}

// From a packed tree: an edit whose name fits the free space but whose
// property does not, edits until the room runs out, and many new nodes.
void room_edits(const fdt_api& fdt, recorder& r, const blob& packed) {
    uint32_t size = fdt_totalsize(packed.data());
    const char* name = "quarn,rollback-name";
    {
        // Leaves 24 bytes: 20 for the name with its terminator and 4 more. The property needs 12
        // bytes of header and 8 of value, so it fails after its name has found room.
        blob buf = patterned(size + std::strlen(name) + 1 + 4);
        editor e{fdt, r, buf};
        e.note("open_into(packed + name)",
               fdt.open_into(packed.data(), buf.data(), int(buf.size())));
        e.setprop(0, name, "12345678");
        // Shows whether the name was taken out of the strings block again when the property
        // failed.
        r("size_dt_strings = %u", fdt_size_dt_strings(buf.data()));
    }
    {
        blob buf = patterned(size + 600);
        editor e{fdt, r, buf};
        e.note("open_into(packed + 600)",
               fdt.open_into(packed.data(), buf.data(), int(buf.size())));
        int i = 0, result = 0;
        // The first property takes 24 bytes of structure and 7 for the name "fill-0". The
        // increment also runs after the failed call, so i counts the calls including that one.
        for (; i < 1000 && result == 0; ++i) {
            std::string prop = "fill-" + std::to_string(i);
            result = fdt.setprop(buf.data(), 0, prop.c_str(), "0123456789ab", 12);
        }
        e.note("setprop fill until " + std::to_string(i), result);
        // "fill@0" takes 16 bytes and no entry in the strings block, so a node may still fit where
        // a property no longer did.
        for (i = 0, result = 0; i < 1000 && result >= 0; ++i)
            result = fdt.add_subnode(buf.data(), 0, ("fill@" + std::to_string(i)).c_str());
        e.note("add_subnode fill until " + std::to_string(i), result);
    }
    {
        blob buf = patterned(size + 65536);
        editor e{fdt, r, buf};
        e.note("open_into(packed + 64 KiB)",
               fdt.open_into(packed.data(), buf.data(), int(buf.size())));
        for (int i = 0; i < 100; ++i) {
            int n = fdt.add_subnode(buf.data(), 0, ("gen@" + std::to_string(i)).c_str());
            std::string value(size_t(i % 13), char('a' + i % 26));
            int a = fdt.setprop(buf.data(), n, "gen,value", value.data(), int(value.size()));
            int b = fdt.setprop(buf.data(), n, ("gen,own-" + std::to_string(i)).c_str(), "1234", 4);
            // Comes last because a change to the root's properties can move the nodes behind them
            // and make n stale. The seven names repeat: "gen,root-0" is created empty at i = 0 and
            // grows to 7 bytes at i = 7.
            int c = fdt.setprop(buf.data(), 0, ("gen,root-" + std::to_string(i % 7)).c_str(),
                                value.data(), int(value.size()));
            // One round in ten is enough here; the digest after packing covers the edits of all
            // rounds.
            if (i % 10 == 0) r("gen %d: %d %d %d %d", i, n, a, b, c);
        }
        e.note("generated", fdt.pack(buf.data()));
        for (std::string& line : read_scenario(fdt, buf.data()))
            r.lines.push_back("generated: " + line);
    }
}

// Opening where source and destination overlap. The boot CPU field is left
// out of the comparison: libfdt fills it from bytes it has just overwritten
// when it reorders in place (the routines of fdt/ keep it; their own tests
// check that).
void overlapping_opens(const fdt_api& fdt, recorder& r, const blob& src) {
    uint32_t total = fdt_totalsize(src.data()), room = total + 4096;
    auto masked = [&](blob& b, size_t at) {
        // The boot CPU field lies at bytes 28 to 31 of the header. Clearing it changes the buffer
        // itself, which is not used again after the digest.
        std::fill(b.data() + at + 28, b.data() + at + 32, 0);
        return digest(b.data(), b.size());
    };
    const struct { size_t from, to; } places[] = {{0, 0}, {0, 8}, {8, 0}};
    for (auto [from, to] : places) {
        // The 16 extra bytes leave space for a destination that starts at 8 and is still given the
        // full room.
        blob b = patterned(room + 16);
        std::copy(src.data(), src.data() + total, b.data() + from);
        int result = fdt.open_into(b.data() + from, b.data() + to, int(room));
        r("open_into(from %zu to %zu) = %d [%s]", from, to, result, masked(b, to).c_str());
    }
}

} // namespace

transcript edit_scenario(const fdt_api& fdt, const fixture& f, bool with_room_edits) {
    recorder r;
    // At least as large as a full header, so reading the header fields of a very short fixture
    // stays inside the block.
    blob src(f.bytes, std::max<size_t>(f.bytes.size(), FDT_V17_SIZE), f.misalign);
    uint32_t total = fdt_totalsize(src.data()), room = total + 4096;
    // libfdt sizes the reservation map from this count without looking at
    // its sign, and then copies and writes outside its buffers.
    int reservations = fdt.num_mem_rsv(src.data());
    r("num_mem_rsv = %d", reservations);
    if (reservations < 0) return r.lines;

    // One byte short of the tree's size, exactly that, and ample. The buffer has the full room
    // each time, so a write past the size passed in changes the digest.
    for (uint32_t size : {total - 1, total, room}) {
        blob buf = patterned(room);
        int result = fdt.open_into(src.data(), buf.data(), int(size));
        r("open_into(%u) = %d [%s]", size, result, digest(buf.data(), buf.size()).c_str());
    }
    // The copies lie at 0 or 8 in a fresh buffer, which would lose the fixture's misalignment.
    if (f.misalign == 0) overlapping_opens(fdt, r, src);

    // Edits on the tree as it lies, without free space: in place, deleting
    // and packing work; whatever grows the tree runs out of room.
    {
        blob raw(f.bytes, src.size(), f.misalign);
        editor e{fdt, r, raw};
        int chosen = e.chosen();
        int len = -1;
        const void* bootargs = fdt.getprop(raw.data(), chosen, "bootargs", &len);
        // As long as the present value, which a rewrite in place requires.
        if (bootargs) e.inplace(chosen, "bootargs", std::string(size_t(len), 'b'));
        e.setprop(0, "model", "grown beyond its room");
        e.add(0, "new");
        reservation_edits(e);
        e.note("pack", fdt.pack(raw.data()));
    }

    blob buf = patterned(room);
    editor e{fdt, r, buf};
    if (fdt.open_into(src.data(), buf.data(), int(room)) != 0) return r.lines;
    // Must come before the property edits: it creates "/chosen" where the tree has none, and they
    // only look it up.
    chosen_properties(e);
    property_edits(e);
    node_edits(e);
    reservation_edits(e);
    e.note("pack", fdt.pack(buf.data()));
    r("packed totalsize %u [%s]", fdt_totalsize(buf.data()),
      digest(buf.data(), std::min<size_t>(fdt_totalsize(buf.data()), buf.size())).c_str());
    // Packing has given up the free space, so these two show how growth is refused, while the
    // rewrite in place after them needs no room.
    e.setprop(0, "after-pack", "1234");
    e.add(0, "after-pack");
    e.inplace(e.chosen(), "quarn,uefi-mmap-desc-ver", std::string("\0\0\0\x02", 4));
    // Takes buf as its packed starting point, so it has to follow the pack above.
    if (with_room_edits) room_edits(fdt, r, buf);
    return r.lines;
}

transcript empty_tree_scenario(const fdt_api& fdt) {
    recorder r;
    // A 40-byte header, a 16-byte closing reservation and 16 bytes of structure for an empty root
    // add up to 72, and the list has sizes on both sides of that. The buffer is larger than the
    // largest size, so a write past the size passed in shows in the digest.
    for (int size : {-1, 0, 8, 40, 55, 56, 72, 79, 80, 81, 96, 4096}) {
        blob buf = patterned(4160);
        int result = fdt.create_empty_tree(buf.data(), size);
        // A failed creation may leave anything in the buffer.
        r("create_empty_tree(%d) = %d [%s]", size, result,
          result ? "-" : digest(buf.data(), buf.size()).c_str());
    }
    for (size_t misalign : {1, 4}) {
        blob buf = patterned(256, misalign);
        r("create_empty_tree(misaligned %zu) = %d", misalign,
          fdt.create_empty_tree(buf.data(), 256));
    }

    // The hand-over tree when no tree was given: a 2 MiB buffer, the root's
    // cell counts, "/chosen" and its properties, then packed.
    blob buf = patterned(0x200000);
    editor e{fdt, r, buf};
    e.note("create_empty_tree(2 MiB)", fdt.create_empty_tree(buf.data(), int(buf.size())));
    int root = fdt.path_offset(buf.data(), "/");
    r("path_offset(/) = %d", root);
    e.setprop(root, "#address-cells", std::string("\0\0\0\x02", 4));
    e.setprop(root, "#size-cells", std::string("\0\0\0\x02", 4));
    // The map is empty here, so only the indices that are not there are tried: 0, 1 and 0 again.
    reservation_edits(e);
    chosen_properties(e);
    e.note("pack", fdt.pack(buf.data()));
    for (std::string& line : read_scenario(fdt, buf.data()))
        r.lines.push_back("empty: " + line);
    return r.lines;
}

namespace {

// A property created under the name, and where its name went.
void reuse_name(editor& e, int node, const std::string& name) {
    e.setprop(node, name.c_str(), std::string("\0\0\0\x01", 4));
    const char* value =
        static_cast<const char*>(e.fdt.getprop(e.tree(), node, name.c_str(), nullptr));
    // An opened tree has the version 17 layout, where a property is its tag, length and name
    // offset, 4 bytes each, followed by the value. So the name offset lies just before the value.
    // An unchanged strings size means that the name was found in the block.
    e.r("  nameoff %d, size_dt_strings %u",
        value ? int(fdt32_ld(reinterpret_cast<const fdt32_t*>(value - 4))) : -1,
        fdt_size_dt_strings(e.tree()));
}

} // namespace

transcript name_reuse_scenario(const fdt_api& fdt, const fixture& f) {
    recorder r;
    blob src(f.bytes, std::max<size_t>(f.bytes.size(), FDT_V17_SIZE), f.misalign);
    // Packed first, so that the buffers compared after each edit stay small.
    blob whole = patterned(fdt_totalsize(src.data()) + 4096);
    int opened = fdt.open_into(src.data(), whole.data(), int(whole.size()));
    // Packs only if opening succeeded; otherwise the first error is passed on and ends the
    // scenario below.
    int packed = opened ? opened : fdt.pack(whole.data());
    r("open_into = %d, pack = %d", opened, packed);
    if (opened || packed) return r.lines;

    std::vector<std::string> names;
    // Keeps each name once, because a second setprop of the same name would rewrite the property
    // instead of creating one.
    auto name = [&](const std::string& s) {
        if (std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
    };
    std::vector<std::string> strings = raw_view(whole.data()).strings();
    // With 100 strings the stride is 3, so 34 of them are taken. The last string is always
    // included.
    size_t stride = strings.size() / 48 + 1;
    for (size_t i = 0; i < strings.size(); ++i)
        if (i % stride == 0 || i + 1 == strings.size()) {
            name(strings[i]);
            if (!strings[i].empty()) name(strings[i].substr(1));
        }
    if (!strings.empty()) {
        const std::string last = strings.back();
        // For "reg" this gives "reg", "eg", "g" and the empty name. "re" and "regx" follow, which
        // the block's last string must not be taken for.
        for (size_t skip = 0; skip <= last.size(); ++skip)
            name(last.substr(skip));
        if (!last.empty()) name(last.substr(0, last.size() - 1));
        name(last + "x");
    }

    size_t room = 256;
    // Reckons with no name being reused: a property header, 4 bytes of value and the name with its
    // terminator. The initial 256 bytes cover the two nodes and the properties added after the
    // list.
    for (const std::string& n : names)
        room += sizeof(fdt_property) + 4 + n.size() + 1;
    blob buf = patterned(fdt_totalsize(whole.data()) + room);
    editor e{fdt, r, buf};
    e.note("open_into", fdt.open_into(whole.data(), buf.data(), int(buf.size())));
    int node = e.add(0, "quarn-names");
    if (node < 0) return r.lines;
    for (const std::string& n : names)
        reuse_name(e, node, n);
    // A name just added is the block's last string: found there from a
    // second node, and so are its tails.
    reuse_name(e, node, "quarn,fresh-name");
    // A new node goes in front of the root's other children, so the offset in node is stale from
    // here on.
    int second = e.add(0, "quarn-names-2");
    for (const char* n : {"quarn,fresh-name", "fresh-name", "e", ""})
        reuse_name(e, second, n);
    return r.lines;
}

transcript cut_scenario(const fdt_api& fdt, const fixture& f) {
    recorder r;
    // Includes the empty and the uncut length.
    for (size_t len = 0; len <= f.bytes.size(); ++len) {
        std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + len);
        // A shorter piece does not reach the end of the totalsize field, which occupies bytes 4 to
        // 7.
        if (len >= 8) set_header_field(cut, 4, uint32_t(len));
        blob b(cut, std::max<size_t>(len, FDT_V17_SIZE));
        r("cut %zu: check_header = %d", len, fdt.check_header(b.data()));
    }
    return r.lines;
}

transcript damaged_scenario(const fdt_api& fdt, const fixture& f) {
    recorder r;
    blob b(f.bytes, std::max<size_t>(f.bytes.size(), FDT_V17_SIZE), f.misalign);
    int verdict = fdt.check_header(b.data());
    r("check_header = %d", verdict);
    // A header that fails is not read further: libfdt's other routines trust it.
    if ((verdict == 0 || verdict == -FDT_ERR_ALIGNMENT) && fdt_totalsize(b.data()) <= b.size()) {
        // A misaligned copy is let through too. The size condition matters because the scenarios
        // read as many bytes as totalsize says.
        for (std::string& line : read_scenario(fdt, b.data()))
            r.lines.push_back(line);
        for (std::string& line : edit_scenario(fdt, f, false))
            r.lines.push_back(line);
    }
    return r.lines;
}

// Compares transcript names, including the suffix that all_transcripts appends. A fixture that is
// renamed drops out of this list without an error.
bool deliberately_different(const std::string& name) {
    return name == "basic-prop-len-fffffffc.damaged" || name == "basic-prop-len-ffffffff.damaged";
}

// The names serve as file names and must stay unique, which is why each scenario adds its own
// suffix.
std::vector<named_transcript> all_transcripts(const fdt_api& fdt, const std::string& folder) {
    std::vector<named_transcript> out;
    for (const fixture& f : tree_fixtures(folder)) {
        blob b(f.bytes, f.bytes.size());
        out.push_back({f.name + ".read", read_scenario(fdt, b.data())});
        out.push_back({f.name + ".edit", edit_scenario(fdt, f, true)});
        out.push_back({f.name + ".names", name_reuse_scenario(fdt, f)});
    }
    for (const char* name : {"basic", "basic-v16", "basic-v2", "minimal", "reservations"})
        out.push_back(
            {std::string(name) + ".cut", cut_scenario(fdt, {name, load_tree(folder, name)})});
    for (const fixture& f : damaged_fixtures(folder))
        out.push_back({f.name + ".damaged", damaged_scenario(fdt, f)});
    out.push_back({"empty-tree", empty_tree_scenario(fdt)});
    blob empty(256);
    // The result is not recorded; 256 bytes are ample for an empty tree, and the free space
    // becomes part of the fixture.
    fdt.create_empty_tree(empty.data(), int(empty.size()));
    out.push_back(
        {"empty-tree.names",
         name_reuse_scenario(fdt, {"empty", {empty.data(), empty.data() + empty.size()}})});
    return out;
}
