// Walking the structure block tag by tag, every step checked against the
// bounds of the block and of the blob.
#include "fdt/fdt_internal.h"

namespace fdt_internal {

namespace {

// Bytes readable from offset on, inside both the structure block and the
// blob; 0 for an offset outside them.
uint32_t struct_room(const void* fdt, int offset) {
    uint32_t total = get(fdt, field::totalsize), base = get(fdt, field::off_dt_struct),
             at = uint32_t(offset);
    if (offset < 0 || base > total || at > total - base) return 0;
    uint32_t room = total - base - at;
    // Before version 17 the block's own size is unknown: the blob bounds it.
    if (get(fdt, field::version) >= 17) {
        uint32_t size = get(fdt, field::size_dt_struct);
        if (at > size) return 0;
        if (size - at < room) room = size - at;
    }
    return room;
}

} // namespace

const char* struct_ptr(const void* fdt, int offset, uint32_t len) {
    if (len == 0 || struct_room(fdt, offset) < len) return nullptr;
    return bytes(fdt) + get(fdt, field::off_dt_struct) + offset;
}

uint32_t next_tag(const void* fdt, int offset, int* next) {
    *next = -FDT_ERR_TRUNCATED;
    uint32_t room = struct_room(fdt, offset);
    if (room < FDT_TAGSIZE) return FDT_END;
    const char* p = bytes(fdt) + get(fdt, field::off_dt_struct) + offset;
    uint32_t tag = load32(p), size = FDT_TAGSIZE;

    *next = -FDT_ERR_BADSTRUCTURE;
    switch (tag) {
    case FDT_BEGIN_NODE:
        // The name and its terminator; without one it runs past the room.
        size += strnlen(p + FDT_TAGSIZE, room - FDT_TAGSIZE) + 1;
        break;
    case FDT_PROP: {
        if (room < prop_len + FDT_TAGSIZE) return FDT_END;
        uint32_t len = load32(p + prop_len);
        size = prop_value;
        // Before version 16 a value of 8 bytes or more starts 8-byte aligned.
        if (get(fdt, field::version) < 16 && len >= 8 && (uint32_t(offset) + size) % 8) size += 4;
        if (room < size || len > room - size) return FDT_END;
        size += len;
        break;
    }
    case FDT_END:
    case FDT_END_NODE:
    case FDT_NOP:
        break;
    default:
        return FDT_END;
    }
    if (size > room) return FDT_END;
    *next = int(tag_align(uint32_t(offset) + size));
    return tag;
}

int after_tag(const void* fdt, int offset, uint32_t tag) {
    int next;
    if (offset < 0 || offset % FDT_TAGSIZE || next_tag(fdt, offset, &next) != tag)
        return -FDT_ERR_BADOFFSET;
    return next;
}

} // namespace fdt_internal

using namespace fdt_internal;

int fdt_next_node(const void* fdt, int offset, int* depth) {
    int next = 0;
    if (offset >= 0) {
        next = after_tag(fdt, offset, FDT_BEGIN_NODE);
        if (next < 0) return next;
    }
    uint32_t tag;
    do {
        offset = next;
        tag = next_tag(fdt, offset, &next);
        switch (tag) {
        case FDT_BEGIN_NODE:
            if (depth) ++*depth;
            break;
        case FDT_END_NODE:
            if (depth && --*depth < 0) return next;
            break;
        case FDT_END:
            // A walk without depth may end at the end of the blob.
            if (next >= 0 || (next == -FDT_ERR_TRUNCATED && !depth)) return -FDT_ERR_NOTFOUND;
            return next;
        default:
            break;
        }
    } while (tag != FDT_BEGIN_NODE);
    return offset;
}
