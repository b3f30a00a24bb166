// libFuzzer target: any bytes as a blob. Every lookup runs on it whatever
// its header says; a blob whose header passes is edited as the hand-over
// tree is built, and every edit must leave a tree whose header still passes.
// The blob and each buffer are heap blocks of exactly their size, so that
// the address sanitizer sees any access past them.
#include "fdt/libfdt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct buffer {
    explicit buffer(size_t n) : bytes(new uint8_t[n]()), size(n) {}
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The blob, with a total size no larger than what there is to read.
    buffer blob(std::max<size_t>(size, FDT_V17_SIZE));
    std::memcpy(blob.bytes.get(), data, size);
    if (fdt_totalsize(blob.bytes.get()) > blob.size)
        fdt_set_totalsize(blob.bytes.get(), uint32_t(blob.size));
    // A name from the last bytes of the input, for lookups and edits.
    std::string own_name(reinterpret_cast<const char*>(data) + size - std::min<size_t>(size, 12),
                         std::min<size_t>(size, 12));
    own_name = own_name.c_str();

    lookups(blob.bytes.get(), own_name);
    // Edits in place, on a blob without free space.
    edits(blob.bytes.get(), own_name);

    buffer input(blob.size);
    std::memcpy(input.bytes.get(), data, size);
    if (fdt_totalsize(input.bytes.get()) > input.size)
        fdt_set_totalsize(input.bytes.get(), uint32_t(input.size));
    if (fdt_check_header(input.bytes.get()) != 0) return 0;
    buffer open(fdt_totalsize(input.bytes.get()) + 512);
    if (fdt_open_into(input.bytes.get(), open.bytes.get(), int(open.size)) == 0) {
        require(fdt_check_header(open.bytes.get()) == 0 &&
                fdt_totalsize(open.bytes.get()) == open.size);
        edits(open.bytes.get(), own_name);
    }
    return 0;
}
