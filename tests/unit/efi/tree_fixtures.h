// Device trees for the hand-over tests: the trees dtc compiled during the build, and a listing
// of every node and property of a tree in the order of its structure block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A compiled tree from trees/, at an 8-byte aligned address, as libfdt wants it.
struct test_tree {
    explicit test_tree(const std::string& name);
    void* blob() { return words.data(); }
    uint32_t size() const { return bytes; }
    std::vector<uint64_t> words;
    uint32_t bytes;
};

// One node (property empty) or one property of a node.
struct tree_entry {
    std::string path;
    std::string property;
    std::string value;
    bool operator==(const tree_entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const tree_entry& e);

// Every node and property, read token by token from the structure block.
std::vector<tree_entry> list_tree(const void* blob);

// Big-endian bytes of a property value.
std::string be32(uint32_t value);
std::string be64(uint64_t value);
