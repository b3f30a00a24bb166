// fdt-fuzz-seeds TREES OUT: writes the fuzzer's seeds into OUT: the test
// trees that the build wrote into TREES, and the layouts that dtc cannot
// write (blocks out of order, gaps between them), those of at most 4 KiB,
// the largest input the fuzzer makes by default.
#include "tests/host/fdt/fixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TREES OUT\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[2]);
    for (const fixture& f : tree_fixtures(argv[1])) {
        if (f.bytes.size() > 4096) continue;
        std::ofstream out(std::string(argv[2]) + "/" + f.name + ".dtb", std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
