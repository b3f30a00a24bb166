// reference-transcripts TREES OUT: writes the transcript of every scenario
// run against Debian's libfdt into OUT/<name>.txt, for the unit tests that
// run the routines of fdt/ on the ARM target, where libfdt is not at hand.
#include "tests/host/fdt/libfdt_reference.h"
#include "tests/host/fdt/scenarios.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TREES OUT\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[2]);
    for (const named_transcript& t : all_transcripts(reference_fdt(), argv[1])) {
        std::ofstream out(std::string(argv[2]) + "/" + t.name + ".txt");
        for (const std::string& line : t.lines)
            out << line << '\n';
        if (!out) return 1;
    }
    return 0;
}
