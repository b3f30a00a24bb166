// Reads a file that the tests use, such as the streams of make-streams (in
// the folder QUARN_UNIT_STREAMS names, for the programs that define it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_files {

inline std::vector<uint8_t> read(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

#ifdef QUARN_UNIT_STREAMS
inline std::vector<uint8_t> stream(const std::string& name) {
    return read(std::string(QUARN_UNIT_STREAMS) + "/" + name);
}
#endif

} // namespace test_files
