// Bytes directly below a page that may not be touched, so that a read or write past their end
// faults at once.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

class guarded_bytes {
  public:
    explicit guarded_bytes(const std::vector<uint8_t>& content) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Pages are a power of two: no division, which would pull in the image's division routine.
        length_ = ((content.size() + page_ - 1) & ~(page_ - 1)) + page_;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + length_ - page_, page_, PROT_NONE), 0);
        data_ = base_ + length_ - page_ - content.size();
        std::memcpy(data_, content.data(), content.size());
    }
    ~guarded_bytes() { munmap(base_, length_); }
    guarded_bytes(const guarded_bytes&) = delete;
    guarded_bytes& operator=(const guarded_bytes&) = delete;

    uint8_t* data() { return data_; }
    uintptr_t address() const { return reinterpret_cast<uintptr_t>(data_); }

  private:
    size_t page_, length_;
    uint8_t* base_;
    uint8_t* data_;
};
