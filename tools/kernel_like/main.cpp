// kernel-like SIZE [SEED]: writes SIZE bytes of deterministic kernel-like data to stdout.
#include "tools/kernel_like/kernel_like.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: kernel-like SIZE [SEED]\n");
        return 2;
    }
    size_t size = std::strtoull(argv[1], nullptr, 0);
    uint32_t seed = argc == 3 ? uint32_t(std::strtoul(argv[2], nullptr, 0)) : 1;
    auto data = kernel_like_data(size, seed);
    return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() ? 0 : 1;
}
