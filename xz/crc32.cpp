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

// For several bytes at a time: entry [k][b] is the CRC of byte b followed by
// k + 1 zero bytes. Fixed at compile time; the one-byte table is crc32_lookup.
// Four bytes to a step on ARM, where a register for each table counts; eight
// elsewhere, for four more KiB of tables.
#if defined(__arm__)
constexpr int STEP = 4;
#else
constexpr int STEP = 8;
#endif

struct word_tables {
    uint32_t t[STEP - 1][256];
};

constexpr word_tables make_word_tables() {
    word_tables w{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = crc32_of_byte(b);
        for (int k = 0; k < STEP - 1; ++k) {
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
#if !defined(__arm__)
    const auto& t = WORD_TABLES.t;
    for (; size >= 8; size -= 8, data += 8) {
        uint32_t low, high;
        __builtin_memcpy(&low, __builtin_assume_aligned(data, 4), 4);
        __builtin_memcpy(&high, data + 4, 4);
        low ^= crc;
        crc = t[6][low & 0xFF] ^ t[5][(low >> 8) & 0xFF] ^ t[4][(low >> 16) & 0xFF] ^
              t[3][low >> 24] ^ t[2][high & 0xFF] ^ t[1][(high >> 8) & 0xFF] ^
              t[0][(high >> 16) & 0xFF] ^ t0[high >> 24];
    }
#endif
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
