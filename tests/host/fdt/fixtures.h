// The trees the scenarios run on: the blobs that dtc and QEMU wrote during
// the build, layouts rebuilt from them, and damaged copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct fixture {
    std::string name;
    std::vector<uint8_t> bytes;
    size_t misalign = 0; // distance of the copy from 8-byte alignment
};

// Every .dtb of the folder the build wrote (by name), and the layouts that
// dtc cannot write: blocks out of order, and gaps between them.
std::vector<fixture> tree_fixtures(const std::string& folder);

// Copies of good trees with one field or token damaged each.
std::vector<fixture> damaged_fixtures(const std::string& folder);

// The tree of folder/<name>.dtb.
std::vector<uint8_t> load_tree(const std::string& folder, const std::string& name);

// Header fields of a blob held as bytes.
uint32_t header_field(const std::vector<uint8_t>& tree, size_t offset);
void set_header_field(std::vector<uint8_t>& tree, size_t offset, uint32_t value);
