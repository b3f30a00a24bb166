// The fdt/ routines against Debian's libfdt on the trees that QEMU's virt
// machine hands over: the walk of the RAM-start check, a lookup of /chosen,
// and the build of the hand-over tree. Prints the time of each and the ratio.
#include "tests/host/fdt/fixtures.h"
#include "tests/host/fdt/libfdt_reference.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// What ram_start_from_dt reads: every node's device_type and, in memory
// nodes, reg.
int boot_walk(const fdt_api& fdt, const void* tree) {
    int found = 0, len;
    for (int node = fdt.next_node(tree, -1, nullptr); node >= 0;
         node = fdt.next_node(tree, node, nullptr)) {
        const char* type =
            static_cast<const char*>(fdt.getprop(tree, node, "device_type", nullptr));
        if (type && std::strcmp(type, "memory") == 0 && fdt.getprop(tree, node, "reg", &len))
            ++found;
    }
    return found;
}

int chosen_lookup(const fdt_api& fdt, const void* tree) {
    int len = 0;
    fdt.getprop(tree, fdt.path_offset(tree, "/chosen"), "stdout-path", &len);
    return len;
}

// The hand-over tree: the given tree opened into 2 MiB, its reservations
// deleted, the /chosen properties written, packed.
int hand_over(const fdt_api& fdt, const void* tree, std::vector<uint8_t>& buf) {
    if (fdt.open_into(tree, buf.data(), int(buf.size()))) return -1;
    for (int n = fdt.num_mem_rsv(buf.data()) - 1; n >= 0; --n)
        fdt.del_mem_rsv(buf.data(), n);
    int chosen = fdt.subnode_offset(buf.data(), 0, "chosen");
    if (chosen < 0) chosen = fdt.add_subnode(buf.data(), 0, "chosen");
    const char bootargs[] = "console=ttyAMA0 root=/dev/vda rw";
    fdt.setprop(buf.data(), chosen, "bootargs", bootargs, sizeof bootargs);
    const char* names[] = {"quarn,initrd-start", "quarn,initrd-end", "quarn,uefi-system-table",
                           "quarn,uefi-mmap-start"};
    for (const char* name : names)
        fdt.setprop(buf.data(), chosen, name, "\xff\xff\xff\xff\xff\xff\xff\xff", 8);
    return fdt.pack(buf.data());
}

// The best of several rounds of 100 ms, so that a busy machine shows less.
template <class F> double nanoseconds_per_run(F&& run) {
    using clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        long runs = 0;
        auto start = clock::now(), now = start;
        for (; now - start < std::chrono::milliseconds(100); now = clock::now())
            for (int i = 0; i < 16; ++i, ++runs)
                run();
        best = std::min(best, std::chrono::duration<double, std::nano>(now - start).count() /
                                  double(runs));
    }
    return best;
}

} // namespace

int main() {
    std::vector<uint8_t> loaded = load_tree(FDT_TEST_TREES, "virt-3g-8cpu");
    // The tree at an 8-byte aligned address.
    std::vector<uint64_t> aligned((loaded.size() + 7) / 8);
    std::memcpy(aligned.data(), loaded.data(), loaded.size());
    const void* tree = aligned.data();
    std::vector<uint8_t> buf_ours(0x200000), buf_libfdt(0x200000);
    volatile int sink = 0;

    std::printf("fdt: QEMU virt tree, 3 GiB, 8 CPUs (%zu bytes)\n", loaded.size());
    struct {
        const char* name;
        double ours, libfdt;
    } rows[] = {
        {"boot walk (every node's device_type)",
         nanoseconds_per_run([&] { sink = boot_walk(our_fdt, tree); }),
         nanoseconds_per_run([&] { sink = boot_walk(reference_fdt(), tree); })},
        {"path_offset /chosen + getprop",
         nanoseconds_per_run([&] { sink = chosen_lookup(our_fdt, tree); }),
         nanoseconds_per_run([&] { sink = chosen_lookup(reference_fdt(), tree); })},
        {"hand-over tree in 2 MiB",
         nanoseconds_per_run([&] { sink = hand_over(our_fdt, tree, buf_ours); }),
         nanoseconds_per_run([&] { sink = hand_over(reference_fdt(), tree, buf_libfdt); })},
    };
    for (const auto& row : rows)
        std::printf("  %-40s ours %10.0f ns  libfdt %10.0f ns  ratio %.2f\n", row.name, row.ours,
                    row.libfdt, row.ours / row.libfdt);
    return sink < -1000;
}
