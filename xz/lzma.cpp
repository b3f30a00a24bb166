#include "xz/lzma.h"

namespace xz {

namespace {

constexpr uint32_t PROB_BITS = 11;
constexpr uint32_t PROB_ONE = 1u << PROB_BITS;
constexpr uint16_t PROB_INIT = PROB_ONE / 2;
constexpr uint32_t MOVE_BITS = 5;
constexpr uint32_t RANGE_TOP = 1u << 24;
constexpr uint32_t MATCH_LEN_MIN = 2;
constexpr uint32_t LITERAL_STATES = 7; // states below this follow a literal

#define XZ_INLINE inline __attribute__((always_inline))

// Input bytes one symbol can take at most: each bit normalizes once, taking
// at most one byte, and the longest symbol, a match with a new distance, has
// 48 bits (is_match, is_rep, 10 of length, 6 of slot, 26 direct, 4 aligned).
constexpr size_t SYMBOL_INPUT_MAX = 48;

#if defined(__arm__) && !defined(__thumb__)
// One bit in A32: each outcome has a path of its own, so that only the
// instructions of that outcome run, ten in all when no input byte is taken.
// ZERO and ONE record the outcome in %[symbol]; the flags of the compare
// (carry: code >= bound) last until ONE, and the normalization's test is one
// compare with an immediate.
#define XZ_ARM_BIT(ZERO, ONE)                                                                      \
    "lsr %[t], %[range], %[prob_bits]\n\t"                                                         \
    "mul %[bound], %[t], %[prob]\n\t"                                                              \
    "cmp %[code], %[bound]\n\t"                                                                    \
    "bhs 2f\n\t"                                                                                   \
    "mov %[range], %[bound]\n\t"                                                                   \
    "rsb %[t], %[prob], %[prob_one]\n\t"                                                           \
    "add %[prob], %[prob], %[t], lsr %[move_bits]\n\t" ZERO "\n\t"                                 \
    "cmp %[range], %[top]\n\t"                                                                     \
    "bhs 3f\n\t"                                                                                   \
    "ldrb %[t], [%[in]], #1\n\t"                                                                   \
    "lsl %[range], %[range], #8\n\t"                                                               \
    "orr %[code], %[t], %[code], lsl #8\n\t"                                                       \
    "b 3f\n"                                                                                       \
    "2:\n\t"                                                                                       \
    "sub %[range], %[range], %[bound]\n\t"                                                         \
    "sub %[code], %[code], %[bound]\n\t"                                                           \
    "sub %[prob], %[prob], %[prob], lsr %[move_bits]\n\t" ONE "\n\t"                               \
    "cmp %[range], %[top]\n\t"                                                                     \
    "bhs 3f\n\t"                                                                                   \
    "ldrb %[t], [%[in]], #1\n\t"                                                                   \
    "lsl %[range], %[range], #8\n\t"                                                               \
    "orr %[code], %[t], %[code], lsl #8\n"                                                         \
    "3:"
#define XZ_ARM_BIT_INPUTS                                                                          \
    [prob_bits] "i"(PROB_BITS), [prob_one] "i"(PROB_ONE), [move_bits] "i"(MOVE_BITS),              \
        [top] "i"(RANGE_TOP), "m"(*in)
// One bit of even probability in A32, ending at the local label LABEL: a
// clear sign of code - range is a 1, and sets %[mask] << SHIFT in %[value].
// (The sign, as liblzma takes it, not the borrow: the two differ once code
// reaches range + 2^31, which a hand-made stream can bring about.)
#define XZ_ARM_DIRECT_BIT(SHIFT, LABEL)                                                            \
    "lsr %[range], %[range], #1\n\t"                                                               \
    "subs %[t], %[code], %[range]\n\t"                                                             \
    "movpl %[code], %[t]\n\t"                                                                      \
    "orrpl %[value], %[value], %[mask], lsl #" SHIFT "\n\t"                                        \
    "cmp %[range], %[top]\n\t"                                                                     \
    "bhs " LABEL "f\n\t"                                                                           \
    "ldrb %[t], [%[in]], #1\n\t"                                                                   \
    "lsl %[range], %[range], #8\n\t"                                                               \
    "orr %[code], %[t], %[code], lsl #8\n" LABEL ":\n\t"
#endif

// The range decoder. A chunk's decoder keeps it in a local, so that its
// fields stay in registers for the whole chunk. It reads without bounds:
// the chunk's loop sees to it that at least SYMBOL_INPUT_MAX bytes are
// readable before each symbol.
struct range_decoder {
    uint32_t range;
    uint32_t code;
    const uint8_t* in;

    XZ_INLINE void normalize() {
        if (range < RANGE_TOP) {
            range <<= 8;
            code = (code << 8) | *in++;
        }
    }

    // Decodes one bit with the probability prob, read from *p, shifts it
    // into symbol and stores the updated probability in *p.
    XZ_INLINE void bit_from(uint32_t prob, uint16_t* p, uint32_t& symbol) {
#if defined(__arm__) && !defined(__thumb__)
        uint32_t t, bound;
        asm(XZ_ARM_BIT("lsl %[symbol], %[symbol], #1", "adc %[symbol], %[symbol], %[symbol]")
            : [range] "+r"(range), [code] "+r"(code), [prob] "+r"(prob), [symbol] "+r"(symbol),
              [in] "+r"(in), [t] "=&r"(t), [bound] "=&r"(bound)
            : XZ_ARM_BIT_INPUTS
            : "cc");
        *p = uint16_t(prob);
#else
        // Without a branch on the bit: for a 0 the probability rises by
        // (PROB_ONE - prob) >> MOVE_BITS, which is what subtracting
        // (prob - (PROB_ONE - 31)) >> MOVE_BITS, rounded down, gives.
        const uint32_t bound = (range >> PROB_BITS) * prob;
        const uint32_t b = code >= bound;
        const uint32_t mask = 0u - b;
        range = b ? range - bound : bound;
        code -= bound & mask;
        prob -= uint32_t(int32_t(prob - ((PROB_ONE - 31) & ~mask)) >> MOVE_BITS);
        symbol = (symbol << 1) + b;
        *p = uint16_t(prob);
        normalize();
#endif
    }

    // Decodes one bit with the probability *p and shifts it into symbol.
    XZ_INLINE void bit_into(uint16_t* p, uint32_t& symbol) {
        bit_from(*p, p, symbol);
    }

    // A bit that the caller branches on.
    XZ_INLINE uint32_t bit(uint16_t* p) {
#if defined(__arm__) && !defined(__thumb__)
        // Each path sets the bit itself, so that it needs no cleared register.
        uint32_t prob = *p, b, t, bound;
        asm(XZ_ARM_BIT("mov %[symbol], #0", "mov %[symbol], #1")
            : [range] "+r"(range), [code] "+r"(code), [prob] "+r"(prob), [symbol] "=&r"(b),
              [in] "+r"(in), [t] "=&r"(t), [bound] "=&r"(bound)
            : XZ_ARM_BIT_INPUTS
            : "cc");
        *p = uint16_t(prob);
#else
        uint32_t b = 0;
        bit_into(p, b);
#endif
        return b;
    }

    // A tree of count levels, least significant bit first.
    XZ_INLINE uint32_t reverse_tree(uint16_t* probs, uint32_t count) {
        uint32_t m = 1, result = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t b = bit(probs + m);
            m = (m << 1) | b;
            result |= b << i;
        }
        return result;
    }

#if defined(__arm__) && !defined(__thumb__)
    // count (at least 2) bits of even probability, the first the highest,
    // into the clear bits count + 3 down to 4 of value: a distance's direct
    // bits, above its four alignment bits.
    XZ_INLINE void direct_into(uint32_t& value, uint32_t count) {
        // The whole loop is one block, so that the normalization's test is
        // one compare with an immediate; it takes two bits to a turn, after
        // one alone for an odd count. mask is the lower bit of a turn's pair
        // without the four alignment bits, and ends the loop as it shifts out.
        const uint32_t shift = count - 2; // of count's parity, for the first test
        uint32_t mask = 1u << shift, t;
        // clang-format off
        asm("tst %[shift], #1\n\t"
            "beq 2f\n\t"
            XZ_ARM_DIRECT_BIT("5", "1")
            "lsr %[mask], %[mask], #1\n"
            "2:\n\t"
            XZ_ARM_DIRECT_BIT("5", "3")
            XZ_ARM_DIRECT_BIT("4", "4")
            "lsrs %[mask], %[mask], #2\n\t"
            "bne 2b"
            : [range] "+r"(range), [code] "+r"(code), [value] "+r"(value), [in] "+r"(in),
              [mask] "+r"(mask), [t] "=&r"(t)
            : [shift] "r"(shift), [top] "i"(RANGE_TOP)
            : "cc", "memory"); // it reads up to count input bytes
        // clang-format on
    }
#else
    // count (at least 1) bits of even probability.
    XZ_INLINE uint32_t direct(uint32_t count) {
        uint32_t result = 0;
        do {
            // A bit is 1 when the sign of code - range is clear. (The sign,
            // as liblzma takes it, not the borrow: the two differ once code
            // reaches range + 2^31, which a hand-made stream can bring about.)
            // The bit is added as 1 less the sign, which the compiler does
            // not turn into a slow double-register shift.
            range >>= 1;
            const uint32_t rest = code - range;
            code = int32_t(rest) >= 0 ? rest : code;
            result = (result << 1) + 1 - (rest >> 31);
            normalize();
        } while (--count);
        return result;
    }
#endif
};

// A tree of BITS levels over probs[1 .. 1 << BITS), most significant bit
// first, written out bit by bit (the compiler keeps a loop); a literal is
// one of eight levels, the hottest code of all.
#if defined(__arm__) && !defined(__thumb__)
template <uint32_t BITS>
XZ_INLINE void tree_bits(range_decoder& rc, uint16_t* probs, uint32_t& symbol, uint32_t) {
    rc.bit_into(probs + symbol, symbol);
    if constexpr (BITS > 1) tree_bits<BITS - 1>(rc, probs, symbol, 0);
}
#else
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "a tree reads two probabilities as one word");
// The two probabilities the next bit may use are neighbours, so one load
// fetches both while this bit is still being decoded; that takes the load
// off the chain from one bit to the next.
template <uint32_t BITS>
XZ_INLINE void tree_bits(range_decoder& rc, uint16_t* probs, uint32_t& symbol, uint32_t prob) {
    uint32_t next = 0;
    if constexpr (BITS > 1) __builtin_memcpy(&next, probs + 2 * symbol, sizeof next);
    rc.bit_from(prob, probs + symbol, symbol);
    if constexpr (BITS > 1)
        tree_bits<BITS - 1>(rc, probs, symbol, symbol & 1 ? next >> 16 : next & 0xFFFF);
}
#endif

template <uint32_t BITS> XZ_INLINE uint32_t tree(range_decoder& rc, uint16_t* probs) {
    uint32_t symbol = 1;
    tree_bits<BITS>(rc, probs, symbol, probs[1]);
    return symbol - (1u << BITS);
}

XZ_INLINE uint32_t decode_length(range_decoder& rc, lzma_length_probs& l, uint32_t pos_state) {
    if (!rc.bit(&l.choice)) return tree<3>(rc, l.low[pos_state]);
    if (!rc.bit(&l.choice2)) return 8 + tree<3>(rc, l.mid[pos_state]);
    return 16 + tree<8>(rc, l.high);
}

// Starts loading the cache line at address. The address is an integer, as
// in corrupt data it may lie before the dictionary; a prefetch never faults.
XZ_INLINE void prefetch(uintptr_t address) {
    __builtin_prefetch(reinterpret_cast<const void*>(address));
}

// The distance of a new match, minus one; len is its length minus MATCH_LEN_MIN,
// and out is where the match will go.
XZ_INLINE uint32_t decode_distance(range_decoder& rc, lzma_probs& p, uint32_t len,
                                   const uint8_t* out) {
    const uint32_t slot = tree<6>(rc, p.dist_slot[len < 3 ? len : 3]);
    if (slot < 4) return slot;
    const uint32_t count = (slot >> 1) - 1;
    uint32_t dist = (2 | (slot & 1)) << count;
    if (slot < 14) return dist + rc.reverse_tree(p.dist_special + dist - slot, count);
    // A far match's source is seldom in the cache, so its load starts while
    // the distance's last bits decode.
#if defined(__arm__) && !defined(__thumb__)
    // After the direct bits the source lies within sixteen bytes. Starting
    // earlier would take a second run of the direct-bit loop, which costs
    // more instructions than it saves.
    rc.direct_into(dist, count - 4);
    prefetch(uintptr_t(out) - dist - 8);
#else
    // Six bits before the end the source lies within 64 bytes, two cache
    // lines at most.
    if (count > 6) dist += rc.direct(count - 6) << 6;
    prefetch(uintptr_t(out) - dist - 64);
    prefetch(uintptr_t(out) - dist - 1);
    dist += rc.direct(2) << 4;
#endif
    return dist + rc.reverse_tree(p.dist_align, 4);
}

// A literal after a match: while its bits agree with the byte at rep0, the
// probabilities depend on that byte's next bit too (the coder's upper 0x200
// entries, by that bit); from the first bit that differs on, they are a
// plain literal's. The byte's current bit is bit 8 of match_byte.
XZ_INLINE uint32_t matched_literal(range_decoder& rc, uint16_t* probs, uint32_t match_byte) {
    uint32_t symbol = 1;
#if defined(__arm__) && !defined(__thumb__)
    do {
        match_byte <<= 1;
        const uint32_t match_bit = match_byte & 0x100;
        rc.bit_into(probs + 0x100 + match_bit + symbol, symbol);
        if ((match_byte ^ (symbol << 8)) & 0x100) {
            while (symbol < 0x100)
                rc.bit_into(probs + symbol, symbol);
            break;
        }
    } while (symbol < 0x100);
#else
    // As in a tree, the next two probabilities load as one word while a bit
    // decodes: while the bits agree, the pair that the byte's next bit
    // selects. Before the last bit there is no next pair, and the load would
    // reach past the coder.
    uint32_t prob = probs[0x100 + ((match_byte << 1) & 0x100) + 1];
    do {
        match_byte <<= 1;
        const uint32_t match_bit = match_byte & 0x100;
        uint32_t next = 0;
        if (symbol < 0x80)
            __builtin_memcpy(&next, probs + 0x100 + ((match_byte << 1) & 0x100) + 2 * symbol,
                             sizeof next);
        rc.bit_from(prob, probs + 0x100 + match_bit + symbol, symbol);
        if ((match_byte ^ (symbol << 8)) & 0x100) {
            prob = probs[symbol];
            while (symbol < 0x100) {
                __builtin_memcpy(&next, probs + 2 * symbol, sizeof next);
                rc.bit_from(prob, probs + symbol, symbol);
                prob = symbol & 1 ? next >> 16 : next & 0xFFFF;
            }
            break;
        }
        prob = symbol & 1 ? next >> 16 : next & 0xFFFF;
    } while (symbol < 0x100);
#endif
    return symbol;
}

// Copies len bytes from dist + 1 bytes back; the match ends at or before
// out_end, and its source begins at or after dict_start.
XZ_INLINE uint8_t* copy_match(uint8_t* out, uint8_t* out_end, const uint8_t* dict_start,
                              uint32_t dist, uint32_t len) {
    const uint8_t* src = out - dist - 1;
    uint8_t* const end = out + len;
#if defined(__x86_64__) || defined(__i386__) || defined(__ARM_FEATURE_UNALIGNED)
    // Sixteen, else eight bytes at a time when the source stays that far
    // behind the destination; the copy may run up to fifteen (seven) bytes
    // past the match, never past out_end.
    (void)dict_start;
    if (dist >= 15 && size_t(out_end - end) >= 15) {
        do {
            __builtin_memcpy(out, src, 16);
            out += 16;
            src += 16;
        } while (out < end);
        return end;
    }
    // A match one byte back repeats that byte: a fill, sixteen bytes at a time.
    if (dist == 0 && size_t(out_end - end) >= 15) {
        uint8_t run[16];
        __builtin_memset(run, *src, sizeof run);
        do {
            __builtin_memcpy(out, run, sizeof run);
            out += sizeof run;
        } while (out < end);
        return end;
    }
    if (dist >= 7 && size_t(out_end - end) >= 7) {
        do {
            __builtin_memcpy(out, src, 8);
            out += 8;
            src += 8;
        } while (out < end);
        return end;
    }
#else
    // Without unaligned word access: a long match whose source lies at least
    // eight bytes behind goes by whole words once the destination is
    // aligned, each put together from the two aligned source words it
    // straddles. Every source word read is then written already, and none
    // begins before the dictionary.
    (void)out_end;
    if (dist >= 7 && len >= 16 && (uintptr_t(src) & 3) <= size_t(src - dict_start)) {
        for (; uintptr_t(out) & 3; ++out, ++src)
            *out = *src;
        uint8_t* const words_end = out + (size_t(end - out) & ~size_t(3));
        const uint32_t skew = 8 * (uintptr_t(src) & 3);
        const uint8_t* from = src - (uintptr_t(src) & 3);
        src += words_end - out;
        if (skew == 0) {
            for (; out != words_end; out += 4, from += 4)
                __builtin_memcpy(__builtin_assume_aligned(out, 4),
                                 __builtin_assume_aligned(from, 4), 4);
        } else {
            uint32_t low;
            __builtin_memcpy(&low, __builtin_assume_aligned(from, 4), 4);
            for (; out != words_end; out += 4) {
                from += 4;
                uint32_t high;
                __builtin_memcpy(&high, __builtin_assume_aligned(from, 4), 4);
                const uint32_t word = low >> skew | high << (32 - skew);
                __builtin_memcpy(__builtin_assume_aligned(out, 4), &word, 4);
                low = high;
            }
        }
    } else {
        // Byte by byte, as overlapping matches need, four to a turn of the loop.
        for (; len >= 4; len -= 4, out += 4, src += 4) {
            out[0] = src[0];
            out[1] = src[1];
            out[2] = src[2];
            out[3] = src[3];
        }
    }
#endif
    while (out != end)
        *out++ = *src++;
    return end;
}

// Keeps a pointer in a register: without this the compiler recomputes the
// literal coder's address at every bit to spare a register.
XZ_INLINE void keep_in_register(uint16_t*& p) {
    asm("" : "+r"(p));
}

} // namespace

bool lzma_set_properties(lzma_dec& s, uint8_t props) {
    if (props >= 9 * 5 * 5) return false;
    uint32_t pb = 0, lp = 0, lc = props;
    while (lc >= 9 * 5)
        lc -= 9 * 5, ++pb;
    while (lc >= 9)
        lc -= 9, ++lp;
    if (lc + lp > 4) return false;
    s.lc = lc;
    s.lp_mask = (1u << lp) - 1;
    s.pb_mask = (1u << pb) - 1;
    return true;
}

void lzma_reset(lzma_dec& s) {
    // The probabilities are one run of 16-bit words, the literal coders last;
    // only the coders that lc and lp select are ever read.
    static_assert(offsetof(lzma_probs, literal) + sizeof(lzma_probs::literal) ==
                  sizeof(lzma_probs));
    uint16_t* probs = &s.probs.is_match[0][0];
    const size_t count =
        offsetof(lzma_probs, literal) / sizeof(uint16_t) +
        (size_t(s.lp_mask + 1) << s.lc) * sizeof(s.probs.literal[0]) / sizeof(uint16_t);
    for (size_t i = 0; i < count; ++i)
        probs[i] = PROB_INIT;
    s.state = 0;
    s.rep[0] = s.rep[1] = s.rep[2] = s.rep[3] = 0;
}

bool lzma_decode_chunk(lzma_dec& s, const uint8_t* in, size_t in_size, uint8_t* out,
                       size_t out_size, const uint8_t* dict_start, uint32_t dict_size) {
    // Five bytes start the range decoder, and the first of them is zero.
    if (in_size < 5 || in[0] != 0) return false;
    range_decoder rc;
    rc.range = 0xFFFFFFFF;
    rc.code = uint32_t(in[1]) << 24 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 8 | in[4];
    rc.in = in + 5;

    // The last bytes of the chunk are decoded from a copy with zeros after
    // it, so that no symbol reads past the input: past in_limit fewer than
    // SYMBOL_INPUT_MAX bytes are left. In the copy in_limit is its end, and
    // input taken beyond it makes the chunk corrupt.
    const uint8_t* in_end = in + in_size;
    const uint8_t* in_limit = in_end;
    uint8_t tail[2 * SYMBOL_INPUT_MAX];
    bool in_tail = false;
    auto move_to_tail = [&] {
        const size_t left = size_t(in_end - rc.in);
        __builtin_memcpy(tail, rc.in, left);
        __builtin_memset(tail + left, 0, sizeof tail - left);
        rc.in = tail;
        in_end = in_limit = tail + left;
        in_tail = true;
    };
    if (in_size - 5 < SYMBOL_INPUT_MAX)
        move_to_tail();
    else
        in_limit = in_end - SYMBOL_INPUT_MAX;

    lzma_probs& p = s.probs;
    uint32_t state = s.state;
    uint32_t rep0 = s.rep[0], rep1 = s.rep[1], rep2 = s.rep[2], rep3 = s.rep[3];
    const uint32_t pb_mask = s.pb_mask;
    uint8_t* const out_end = out + out_size;
    // A literal's coder is (((pos & lp_mask) << 8) | previous byte) >> (8 - lc),
    // with the mask and the shift packed in one word, so that both take one
    // register: the shift in the low byte, the mask above it.
    uint32_t literal_select = s.lp_mask << 8 | (8 - s.lc);
    uint16_t* literal_probs = p.literal[0];
    // Opaque to the compiler, so that it keeps each in one place instead of
    // taking the word apart or rebuilding the address from its parts.
    asm("" : "+r"(literal_select), "+r"(literal_probs));

    // The dictionary's first byte can only be a literal (a match there would
    // reach before the dictionary), and its previous byte counts as 0; past
    // it the loop always has a previous byte to read.
    if (out == dict_start && out != out_end) {
        if (rc.bit(&p.is_match[state][0]) || state >= LITERAL_STATES) return false;
        uint32_t symbol = 1;
        while (symbol < 0x100)
            rc.bit_into(literal_probs + symbol, symbol);
        *out++ = uint8_t(symbol);
        state = state < 3 ? 0 : state - 3;
    }

    while (out != out_end) {
        if (rc.in > in_limit) {
            if (in_tail) break;
            move_to_tail();
        }
        const size_t pos = size_t(out - dict_start);
        const uint32_t pos_state = uint32_t(pos) & pb_mask;

        if (!rc.bit(&p.is_match[state][pos_state])) {
            const uint32_t prev = out[-1];
            uint32_t coder =
                ((uint32_t(pos) & (literal_select >> 8)) << 8 | prev) >> (literal_select & 0xFF);
            // Without this the compiler shifts twice to multiply by 0x300.
            asm("" : "+r"(coder));
            uint16_t* probs = literal_probs + coder * 0x300;
            keep_in_register(probs);
            if (state < LITERAL_STATES) {
                *out++ = uint8_t(tree<8>(rc, probs));
                state = state < 3 ? 0 : state - 3;
            } else {
                // So high a state comes after a match, which checked rep0.
                const uint32_t match_byte = *(out - rep0 - 1);
                *out++ = uint8_t(matched_literal(rc, probs, match_byte));
                state = state < 10 ? state - 3 : state - 6;
            }
            continue;
        }

        // A match: with a new distance, or with one of the last four again.
        const bool new_distance = !rc.bit(&p.is_rep[state]);
        if (new_distance) {
            state = state < LITERAL_STATES ? 7 : 10;
        } else {
            if (!rc.bit(&p.is_rep0[state])) {
                if (!rc.bit(&p.is_rep0_long[state][pos_state])) {
                    // One byte from rep0.
                    if (rep0 >= pos || rep0 >= dict_size) break;
                    state = state < LITERAL_STATES ? 9 : 11;
                    *out = *(out - rep0 - 1);
                    ++out;
                    continue;
                }
            } else {
                uint32_t dist;
                if (!rc.bit(&p.is_rep1[state])) {
                    dist = rep1;
                } else {
                    if (!rc.bit(&p.is_rep2[state])) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            state = state < LITERAL_STATES ? 8 : 11;
        }
        uint32_t len = decode_length(rc, new_distance ? p.match_len : p.rep_len, pos_state);
        if (new_distance) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = decode_distance(rc, p, len, out);
        }

        // The match must lie inside the dictionary and inside the chunk.
        len += MATCH_LEN_MIN;
        if (rep0 >= pos || rep0 >= dict_size || len > size_t(out_end - out)) break;
        out = copy_match(out, out_end, dict_start, rep0, len);
    }

    s.state = state;
    s.rep[0] = rep0;
    s.rep[1] = rep1;
    s.rep[2] = rep2;
    s.rep[3] = rep3;
    // Done only with all output produced, all input taken and nothing left in the code.
    return out == out_end && rc.in == in_end && rc.code == 0;
}

} // namespace xz
