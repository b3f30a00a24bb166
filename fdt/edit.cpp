// Edits that add to or change an open tree: properties and nodes.
#include "fdt/fdt_internal.h"

using namespace fdt_internal;

namespace {

// The offset of s in the strings block: an existing copy of it (also as the
// tail of a longer string), or a new one at the end of the block.
int find_add_string(void* fdt, const char* s, bool* added) {
    char* table = bytes(fdt) + get(fdt, field::off_dt_strings);
    uint32_t size = get(fdt, field::size_dt_strings), len = uint32_t(strlen(s)) + 1;
    *added = false;
    for (uint32_t at = 0; len <= size && at <= size - len; ++at)
        if (table[at] == s[0] && memcmp(table + at, s, len) == 0) return int(at);
    int err = splice_strings(fdt, len);
    if (err) return err;
    memcpy(table + size, s, len);
    *added = true;
    return int(size);
}

// Writes len bytes of val to the blob offset dest after a splice that moved the tree's bytes
// from the offset moved on up by shift; end is where the tree ended before. A value may lie in
// the tree itself, before or after that point: the part of it that moved is read from where it
// went. Bytes past the tree's end are read where they are.
void put_value(void* fdt, uint32_t dest, const void* val, uint32_t len, uint32_t moved,
               uint32_t shift, uint32_t end) {
    if (len == 0) return; // val may then be null
    char* base = bytes(fdt);
    const char* src = static_cast<const char*>(val);
    uintptr_t at = uintptr_t(val), tree = uintptr_t(base);
    uint32_t first = len, last = len; // [first, last) of the value had moved
    if (at < tree + end && at + len > tree + moved) {
        first = at >= tree + moved ? 0 : uint32_t(tree + moved - at);
        last = at + len <= tree + end ? len : uint32_t(tree + end - at);
    }
    memmove(base + dest, src, first);
    if (last > first) memcpy(base + dest + first, src + first + shift, last - first);
    memmove(base + dest + last, src + last, len - last);
}

// Gives an existing property len bytes of value and writes val there. A shorter value is
// written before the bytes after the property move down over the end of the old one, so that
// a value taken from those bytes is still whole.
int resize_property(void* fdt, int nodeoffset, const char* name, const void* val, int len) {
    int old_len, offset = find_property(fdt, nodeoffset, name, int(strlen(name)), &old_len);
    if (offset < 0) return offset;
    uint32_t at = get(fdt, field::off_dt_struct) + uint32_t(offset), value = at + prop_value;
    uint32_t old_room = tag_align(old_len), room = tag_align(len), end = tree_end(fdt);
    int err = splice_check(fdt, value, old_room, room);
    if (err) return err;
    if (room < old_room) {
        if (len) memmove(bytes(fdt) + value, val, size_t(len));
        splice_struct(fdt, value, old_room, room); // checked above: it cannot fail
    } else {
        splice_struct(fdt, value, old_room, room);
        put_value(fdt, value, val, uint32_t(len), value + old_room, room - old_room, end);
    }
    store32(bytes(fdt) + at + prop_len, uint32_t(len));
    return 0;
}

// Creates the property, as the node's first, with len bytes of value from val.
int add_property(void* fdt, int nodeoffset, const char* name, const void* val, int len) {
    int offset = after_tag(fdt, nodeoffset, FDT_BEGIN_NODE);
    if (offset < 0) return offset;
    bool added;
    int nameoff = find_add_string(fdt, name, &added);
    if (nameoff < 0) return nameoff;
    uint32_t at = get(fdt, field::off_dt_struct) + uint32_t(offset), end = tree_end(fdt);
    uint32_t size = prop_value + tag_align(len);
    int err = splice_struct(fdt, at, 0, size);
    if (err) {
        // Take back the name, so that a failed edit leaves the blocks as they were.
        if (added)
            set(fdt, field::size_dt_strings, get(fdt, field::size_dt_strings) - (strlen(name) + 1));
        return err;
    }
    char* prop = bytes(fdt) + at;
    store32(prop, FDT_PROP);
    store32(prop + prop_len, uint32_t(len));
    store32(prop + prop_nameoff, uint32_t(nameoff));
    put_value(fdt, at + prop_value, val, uint32_t(len), at, size, end);
    return 0;
}

} // namespace

int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len) {
    int err = edit_probe(fdt);
    if (err) return err;
    if (len < 0) return -FDT_ERR_BADVALUE;
    err = resize_property(fdt, nodeoffset, name, val, len);
    if (err == -FDT_ERR_NOTFOUND) err = add_property(fdt, nodeoffset, name, val, len);
    return err;
}

int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val, int len) {
    int old_len;
    char* value =
        const_cast<char*>(getprop_namelen(fdt, nodeoffset, name, int(strlen(name)), &old_len));
    if (!value) return old_len;
    if (old_len != len) return -FDT_ERR_NOSPACE;
    if (len) memmove(value, val, size_t(len));
    return 0;
}

int fdt_add_subnode(void* fdt, int parentoffset, const char* name) {
    int err = edit_probe(fdt);
    if (err) return err;
    int namelen = int(strlen(name));
    int offset = subnode_offset_namelen(fdt, parentoffset, name, namelen);
    if (offset >= 0) return -FDT_ERR_EXISTS;
    if (offset != -FDT_ERR_NOTFOUND) return offset;

    // The new node goes after the parent's properties, before its first child.
    int next;
    if (next_tag(fdt, parentoffset, &next) != FDT_BEGIN_NODE) return -FDT_ERR_INTERNAL;
    uint32_t tag;
    do {
        offset = next;
        tag = next_tag(fdt, offset, &next);
    } while (tag == FDT_PROP || tag == FDT_NOP);

    uint32_t at = get(fdt, field::off_dt_struct) + uint32_t(offset),
             name_room = tag_align(namelen + 1);
    err = splice_struct(fdt, at, 0, 2 * FDT_TAGSIZE + name_room);
    if (err) return err;
    char* node = bytes(fdt) + at;
    store32(node, FDT_BEGIN_NODE);
    memset(node + FDT_TAGSIZE, 0, name_room);
    memcpy(node + FDT_TAGSIZE, name, size_t(namelen));
    store32(node + FDT_TAGSIZE + name_room, FDT_END_NODE);
    return offset;
}
