// Test buffers for device trees: heap blocks of exactly the size asked for,
// so that the address sanitizer sees any access past their end, placed at a
// chosen distance from 8-byte alignment; and what the transcripts and
// reports make of their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class blob {
  public:
    // size bytes of fill, misalign bytes past an 8-byte boundary.
    explicit blob(size_t size, uint8_t fill = 0, size_t misalign = 0);
    // A copy of bytes, padded with zeros to size when that is larger.
    blob(const std::vector<uint8_t>& bytes, size_t size, size_t misalign = 0);

    uint8_t* data() { return storage_.get() + misalign_; }
    const uint8_t* data() const { return storage_.get() + misalign_; }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<uint8_t[]> storage_;
    size_t size_, misalign_;
};

// A short fingerprint of bytes, for transcripts of whole buffers.
std::string digest(const void* data, size_t size);

// The patterned contents that edit buffers start with, so that bytes an edit
// leaves alone are compared too.
uint8_t pattern_byte(size_t index);

// Names and paths of damaged trees may hold any byte; a transcript or a
// report is lines of text: s with every byte outside printable ASCII, and
// the backslash, as \xNN.
std::string printable(const std::string& s);
