// probe-checksum FILE: prints the checksum of a file's bytes (what the probe
// reports for an initial RAM disk).
// probe-checksum --seal-script OUT FILE: computes the checksum of an unsealed
// probe (all its bytes but the checksum word at its end) and writes the
// linker-script line that defines probe_checksum_value for the sealing link.
#include "tests/system/probe/checksum.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    bool seal = argc == 4 && std::strcmp(argv[1], "--seal-script") == 0;
    if (!seal && argc != 2) {
        std::fprintf(stderr, "usage: probe-checksum FILE | --seal-script OUT FILE\n");
        return 2;
    }
    const char* input = argv[argc - 1];
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "probe-checksum: cannot read %s\n", input);
        return 1;
    }
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

    if (!seal) {
        std::printf("0x%08x\n", probe::checksum(bytes.data(), bytes.size()));
        return 0;
    }
    if (bytes.size() < 4) {
        std::fprintf(stderr, "probe-checksum: %s is too short for a probe kernel\n", input);
        return 1;
    }
    uint32_t sum = probe::checksum(bytes.data(), bytes.size() - 4);
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out || std::fprintf(out, "probe_checksum_value = 0x%08x;\n", sum) < 0 ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "probe-checksum: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
