// Finding nodes by name and path, and properties by name.
#include "fdt/fdt_internal.h"

namespace fdt_internal {

namespace {

// Whether the string at nameoff of the strings block is s[0, len). A string
// that runs past the block or the blob matches nothing, and so does every
// string of a blob that fails read_probe (the caller checks that).
bool string_eq(const void* fdt, uint32_t nameoff, const char* s, int len) {
    uint32_t total = get(fdt, field::totalsize), base = get(fdt, field::off_dt_strings);
    if (int(nameoff) < 0 || base > total || nameoff >= total - base) return false;
    uint32_t room = total - base - nameoff;
    if (get(fdt, field::version) >= 17) {
        uint32_t size = get(fdt, field::size_dt_strings);
        if (nameoff >= size) return false;
        if (size - nameoff < room) room = size - nameoff;
    }
    const char* p = bytes(fdt) + base + nameoff;
    return uint32_t(len) < room && p[len] == '\0' && memcmp(p, s, len) == 0;
}

// Whether the node at offset is called s[0, len): its whole name, or, when s
// has no unit address, its name without one.
bool node_name_eq(const void* fdt, int offset, const char* s, int len) {
    if (read_probe(fdt) || after_tag(fdt, offset, FDT_BEGIN_NODE) < 0) return false;
    const char* name = struct_ptr(fdt, offset, FDT_TAGSIZE) + FDT_TAGSIZE;
    // Before version 16 a node carries its full path: compare its last component.
    if (get(fdt, field::version) < 16) {
        name = strrchr(name, '/');
        if (!name) return false;
        ++name;
    }
    if (strnlen(name, len) < size_t(len) || memcmp(name, s, len) != 0) return false;
    return name[len] == '\0' || (name[len] == '@' && !memchr(s, '@', len));
}

// The first property at or after offset, past any NOP tags.
int property_from(const void* fdt, int offset) {
    for (;;) {
        int next;
        switch (next_tag(fdt, offset, &next)) {
        case FDT_PROP:
            return offset;
        case FDT_NOP:
            offset = next;
            break;
        case FDT_END:
            return next >= 0 ? -FDT_ERR_BADSTRUCTURE : next;
        default:
            return -FDT_ERR_NOTFOUND;
        }
    }
}

// Follows the components of path [p, end) down from the node at offset.
int walk_path(const void* fdt, int offset, const char* p, const char* end) {
    while (p < end) {
        while (*p == '/')
            if (++p == end) return offset;
        const char* q = static_cast<const char*>(memchr(p, '/', end - p));
        if (!q) q = end;
        offset = subnode_offset_namelen(fdt, offset, p, int(q - p));
        if (offset < 0) return offset;
        p = q;
    }
    return offset;
}

} // namespace

int subnode_offset_namelen(const void* fdt, int parentoffset, const char* name, int namelen) {
    int err = read_probe(fdt);
    if (err) return err;
    int depth = 0, offset = parentoffset;
    while (offset >= 0 && depth >= 0) {
        if (depth == 1 && node_name_eq(fdt, offset, name, namelen)) return offset;
        offset = fdt_next_node(fdt, offset, &depth);
    }
    // Below depth 0 the walk has left the parent: no such child.
    return depth < 0 ? -FDT_ERR_NOTFOUND : offset;
}

int find_property(const void* fdt, int nodeoffset, const char* name, int namelen, int* lenp) {
    // In a blob whose header fails, no name matches, but the walk still
    // tells how the node's properties end.
    bool names = read_probe(fdt) == 0;
    int offset = after_tag(fdt, nodeoffset, FDT_BEGIN_NODE);
    if (offset >= 0) offset = property_from(fdt, offset);
    while (offset >= 0) {
        const char* prop = struct_ptr(fdt, offset, prop_value);
        if (names && string_eq(fdt, load32(prop + prop_nameoff), name, namelen)) {
            *lenp = int(load32(prop + prop_len));
            return offset;
        }
        offset = property_from(fdt, after_tag(fdt, offset, FDT_PROP));
    }
    return offset;
}

const char* getprop_namelen(const void* fdt, int nodeoffset, const char* name, int namelen,
                            int* lenp) {
    int len, offset = find_property(fdt, nodeoffset, name, namelen, &len);
    if (lenp) *lenp = offset < 0 ? offset : len;
    if (offset < 0) return nullptr;
    uint32_t value = uint32_t(offset) + prop_value;
    // Before version 16 a value of 8 bytes or more starts 8-byte aligned.
    if (get(fdt, field::version) < 16 && value % 8 && len >= 8) value += 4;
    return bytes(fdt) + get(fdt, field::off_dt_struct) + value;
}

} // namespace fdt_internal

using namespace fdt_internal;

int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name) {
    return subnode_offset_namelen(fdt, parentoffset, name, int(strlen(name)));
}

int fdt_path_offset(const void* fdt, const char* path) {
    int err = read_probe(fdt);
    if (err) return err;
    const char* end = path + strlen(path);
    const char* p = path;
    int offset = 0;
    if (*p != '/') {
        // An alias first: the name of a property of "/aliases" that holds an
        // absolute path. Aliases of aliases are refused, which keeps the
        // lookup free of recursion and of alias loops.
        const char* q = static_cast<const char*>(memchr(p, '/', end - p));
        if (!q) q = end;
        int aliases = subnode_offset_namelen(fdt, 0, "aliases", 7);
        int len;
        const char* target =
            aliases < 0 ? nullptr : getprop_namelen(fdt, aliases, p, int(q - p), &len);
        if (!target || len < 1 || *target != '/') return -FDT_ERR_BADPATH;
        offset = walk_path(fdt, 0, target, target + strnlen(target, len));
        p = q;
    }
    return walk_path(fdt, offset, p, end);
}

const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp) {
    return getprop_namelen(fdt, nodeoffset, name, int(strlen(name)), lenp);
}
