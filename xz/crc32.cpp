#include "xz/crc32.h"

#include "xz/xz.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC-32 reads little-endian words");

// The image keeps this table in its zero-initialised area; it is the
// decoder's only variable.
uint32_t crc32_lookup[256];

namespace xz {

namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320;

constexpr uint32_t crc32_of_byte(uint32_t byte) {
    uint32_t r = byte;
    for (int k = 0; k < 8; ++k)
        r = (r >> 1) ^ (POLYNOMIAL & (0u - (r & 1)));
    return r;
}

// For four bytes at a time: entry [k][b] is the CRC of byte b followed by
// k + 1 zero bytes. Fixed at compile time; the one-byte table is crc32_lookup.
struct word_tables {
    uint32_t t[3][256];
};

constexpr word_tables make_word_tables() {
    word_tables w{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = crc32_of_byte(b);
        for (int k = 0; k < 3; ++k) {
            r = (r >> 8) ^ crc32_of_byte(r & 0xFF);
            w.t[k][b] = r;
        }
    }
    return w;
}

constexpr word_tables WORD_TABLES = make_word_tables();

} // namespace

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
    const uint32_t* t0 = crc32_lookup;
    const uint32_t *t1 = WORD_TABLES.t[0], *t2 = WORD_TABLES.t[1], *t3 = WORD_TABLES.t[2];
    crc = ~crc;
    for (; size != 0 && (reinterpret_cast<uintptr_t>(data) & 3); --size)
        crc = t0[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    // One register for each table: without this the compiler reaches three
    // of them from one base, an addition more for each.
    asm("" : "+r"(t0), "+r"(t1), "+r"(t2), "+r"(t3));
    for (const uint8_t* const end = data + (size & ~size_t(3)); data != end; data += 4) {
        uint32_t word;
        __builtin_memcpy(&word, __builtin_assume_aligned(data, 4), 4);
        crc ^= word;
        crc = t3[crc & 0xFF] ^ t2[(crc >> 8) & 0xFF] ^ t1[(crc >> 16) & 0xFF] ^ t0[crc >> 24];
    }
    size &= 3;
    for (; size != 0; --size)
        crc = t0[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace xz

extern "C" void xz_crc32_init(void) {
    for (uint32_t i = 0; i < 256; ++i)
        crc32_lookup[i] = xz::crc32_of_byte(i);
}
