// The LZMA decoder under LZMA2: the probability model, the coder state that
// runs on from chunk to chunk, and the decoding of one chunk straight into
// the output, which is also the dictionary.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace xz {

constexpr uint32_t LZMA_STATES = 12;
constexpr uint32_t LZMA_POS_STATES_MAX = 16;

// Probabilities of one length coder; the trees use entries 1 and up.
struct lzma_length_probs {
    uint16_t choice;
    uint16_t choice2;
    uint16_t low[LZMA_POS_STATES_MAX][8];
    uint16_t mid[LZMA_POS_STATES_MAX][8];
    uint16_t high[256];
};

struct lzma_probs {
    uint16_t is_match[LZMA_STATES][LZMA_POS_STATES_MAX];
    uint16_t is_rep[LZMA_STATES];
    uint16_t is_rep0[LZMA_STATES];
    uint16_t is_rep1[LZMA_STATES];
    uint16_t is_rep2[LZMA_STATES];
    uint16_t is_rep0_long[LZMA_STATES][LZMA_POS_STATES_MAX];
    uint16_t dist_slot[4][64];
    uint16_t dist_special[115]; // reverse trees of the slots 4 to 13
    uint16_t dist_align[16];
    lzma_length_probs match_len;
    lzma_length_probs rep_len;
    uint16_t literal[16][0x300]; // 1 << (lc + lp) coders; lc + lp <= 4 under LZMA2
};

struct lzma_dec {
    lzma_probs probs;
    uint32_t state;
    uint32_t rep[4]; // the last four distances, each minus one
    uint32_t lc;
    uint32_t lp_mask;
    uint32_t pb_mask;
};

// Takes a properties byte (pb * 5 + lp) * 9 + lc; false if it is invalid
// under LZMA2 (lc + lp above 4, pb above 4).
bool lzma_set_properties(lzma_dec& s, uint8_t props);

// Back to the initial state and probabilities, keeping the properties.
void lzma_reset(lzma_dec& s);

// Decodes one chunk whose range-coded data is in[0, in_size) into exactly
// out[0, out_size). The dictionary begins at dict_start (at or before out)
// and reaches back at most dict_size bytes. False when the data is corrupt.
bool lzma_decode_chunk(lzma_dec& s, const uint8_t* in, size_t in_size, uint8_t* out,
                       size_t out_size, const uint8_t* dict_start, uint32_t dict_size);

} // namespace xz
