/*
 * Fills a buffer of the requested size by repeatedly drawing a kind of section and letting the
 * writer append it, until the buffer is full. The generator and the writer share one random state
 * by reference, so each draw shifts what all later draws return, and adding, removing or
 * reordering one changes the output that follows. Start offsets of code sections are collected on
 * the way, and later calls and address tables pick their targets from them.
 */
#include "tools/kernel_like/kernel_like.h"

#include <cstring>

namespace {

struct rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 11);
    }
    // n must not be zero; the result lies in 0 to n - 1.
    uint32_t below(uint32_t n) { return next() % n; }
};

const char* const words[] = {
    "device", "driver", "memory", "interrupt", "failed", "register", "cpu", "timer",
    "clock", "page", "table", "cache", "kernel", "module", "error", "probe", "bus",
    "irq", "dma", "buffer", "request", "queue", "lock", "mutex", "thread", "init",
    "unable to", "allocate", "mapping", "%s: %d\n", "0x%08x", "invalid", "resource",
};

class writer {
  public:
    writer(std::vector<uint8_t>& out, size_t size, rng& r) : out_(out), size_(size), r_(r) {}

    bool full() const { return out_.size() >= size_; }

    void word(uint32_t w) {
        // Lowest byte first; a word that meets the size limit is cut off part way.
        for (int i = 0; i < 4 && !full(); ++i) out_.push_back(uint8_t(w >> (8 * i)));
    }

    // A function body: prologue, data processing, loads and stores, calls, epilogue.
    void code(size_t words_wanted, const std::vector<uint32_t>& functions) {
        word(0xE92D4070 | (r_.below(16) << 4));                 // push {.., lr}
        for (size_t i = 0; i < words_wanted && !full(); ++i) {
            uint32_t pick = r_.below(16);
            uint32_t rd = r_.below(13), rn = r_.below(13), imm = r_.below(256);
            if (pick < 3 && !functions.empty()) {
                uint32_t here = uint32_t(out_.size());
                uint32_t target = functions[r_.below(uint32_t(functions.size()))];
                // A24 branches count words from the instruction's position + 8: from 0x100 to 0x40
                // the difference is -0xC8, so the field is 0xFFFFCE.
                uint32_t offset = ((target - here - 8) >> 2) & 0xFFFFFF;
                word(0xEB000000 | offset);                      // bl function
            } else if (pick < 7) {
                // The offset is a multiple of four, at most 1020.
                word(0xE5900000 | (rn << 16) | (rd << 12) | (imm << 2 & 0xFFF)); // ldr
            } else if (pick < 9) {
                word(0xE5800000 | (rn << 16) | (rd << 12) | (imm << 2 & 0xFFF)); // str
            } else if (pick < 12) {
                word(0xE2800000 | (rn << 16) | (rd << 12) | imm);  // add rd, rn, #imm
            } else if (pick < 13) {
                word(0xE3500000 | (rn << 16) | imm);               // cmp rn, #imm
            } else if (pick < 14) {
                word(0x1A000000 | r_.below(64));                   // bne forward
            } else {
                word(0xE1A00000 | (rd << 12) | rn);                // mov rd, rn
            }
        }
        word(0xE8BD8070 | (r_.below(16) << 4));                 // pop {.., pc}
    }

    void text(size_t bytes) {
        size_t end = out_.size() + bytes;
        while (out_.size() < end && !full()) {
            const char* w = words[r_.below(sizeof words / sizeof *words)];
            for (size_t i = 0; w[i] && !full(); ++i) out_.push_back(uint8_t(w[i]));
            // This byte is added without asking full(), so the buffer can end up one byte over the
            // size.
            out_.push_back(r_.below(6) == 0 ? 0 : ' ');
        }
    }

    void addresses(size_t count, const std::vector<uint32_t>& functions) {
        for (size_t i = 0; i < count && !full() && !functions.empty(); ++i)
            word(0xC0008000 + functions[r_.below(uint32_t(functions.size()))]);
    }

    void zeros(size_t bytes) {
        for (size_t i = 0; i < bytes && !full(); ++i) out_.push_back(0);
    }

  private:
    std::vector<uint8_t>& out_;
    size_t size_;
    rng& r_;
};

} // namespace

std::vector<uint8_t> kernel_like_data(size_t size, uint32_t seed) {
    std::vector<uint8_t> out;
    out.reserve(size);
    // The seed reaches only the low 32 bits, so the state is never zero, a value the xorshift
    // could not leave.
    rng r{0x9E3779B97F4A7C15ull ^ seed};
    writer w(out, size, r);
    std::vector<uint32_t> functions;
    while (!w.full()) {
        uint32_t kind = r.below(20);
        if (kind < 14) {
            // Recorded before the body is written, so code() always has a target, if only the
            // function itself.
            functions.push_back(uint32_t(out.size()));
            if (functions.size() > 4096) functions.erase(functions.begin());
            w.code(8 + r.below(120), functions);
        } else if (kind < 17) {
            w.text(64 + r.below(1024));
        } else if (kind < 19) {
            w.addresses(4 + r.below(64), functions);
        } else {
            w.zeros(256 + r.below(8192));
        }
    }
    // Drops the extra byte that text() may have added.
    out.resize(size);
    return out;
}
