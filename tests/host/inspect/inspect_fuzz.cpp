// Any bytes as an image, from the file alone and with the stand-in image's
// symbols: the inspector reads nothing outside the file and never crashes.
// The same bytes as a payload (an XZ stream followed by its size word), as they
// are and with the CRC32s of their container made to hold (so that the fields
// behind them are reached): the stream reader's verdict must be liblzma's,
// except for the checks and filters that the image's decoder does not take.
#include "tests/host/inspect/byte_edits.h"
#include "tools/inspect/rules.h"

#include <algorithm>
#include <lzma.h>

namespace {

// How much a payload may decode to before its verdict counts as unknown. A payload may claim
// gigabytes, and the inspector decodes as far as it claims: the fuzzer bounds that work, and
// liblzma's, to the same output, within which the inspector's verdicts are its own.
constexpr uint64_t DECODE_BOUND = 16u << 20;

xz_block_decoding bounded_decode(const uint8_t* data, size_t size, const xz_block_filters& filters,
                                 uint64_t limit) {
    return decode_xz_block(data, size, filters, std::min(limit, DECODE_BOUND));
}

// Whether liblzma decodes [data, data + size) as exactly one stream, and to how many bytes;
// nothing when it cannot tell within its memory limit or a bound on the output.
std::optional<uint64_t> liblzma_decodes(const uint8_t* data, size_t size) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, 64 << 20, 0) != LZMA_OK) return std::nullopt;
    s.next_in = data;
    s.avail_in = size;
    static uint8_t out[1 << 16];
    lzma_ret r;
    do {
        s.next_out = out;
        s.avail_out = sizeof out;
        r = lzma_code(&s, LZMA_FINISH);
    } while (r == LZMA_OK && s.total_out < DECODE_BOUND);
    std::optional<uint64_t> decoded;
    if (r == LZMA_STREAM_END && s.avail_in == 0) decoded = s.total_out;
    bool unknown = r == LZMA_MEMLIMIT_ERROR || r == LZMA_MEM_ERROR || r == LZMA_OK;
    lzma_end(&s);
    if (unknown) return std::nullopt;
    return decoded ? decoded : std::optional<uint64_t>(UINT64_MAX);
}

bool only_unsupported_settings(const xz_stream_facts& s) {
    for (const auto& f : s.broken)
        if (f.rule != "xz.check" && f.rule != "xz.block.filters") return false;
    return true;
}

bool records_hold(const xz_stream_facts& s) {
    for (const auto& b : s.blocks)
        if (b.decoded && b.decoded_size != b.uncompressed_size) return false;
    return true;
}

// The payload with the CRC32s of its footer, index, stream header and block headers made to
// hold, as far as the footer and the index locate them.
std::vector<uint8_t> sealed(std::vector<uint8_t> b) {
    if (b.size() < 28) return b;
    size_t f = b.size() - 4 - 12;
    seal(b, f + 4, f + 10, f);
    uint64_t index_size = (uint64_t(get32(b, f + 4)) + 1) * 4;
    if (index_size > f - 12) return b;
    size_t i = f - index_size, at = i + 1;
    seal(b, i, f - 4, f - 4);
    uint64_t count = vli(b, at), blocks_size = 0;
    std::vector<uint64_t> unpadded;
    for (uint64_t n = 0; n < count && at < f - 4; n++) {
        unpadded.push_back(vli(b, at));
        vli(b, at);
        blocks_size += (unpadded.back() + 3) & ~uint64_t(3);
        if (blocks_size > i - 12) return b;
    }
    size_t start = i - blocks_size - 12, block = start + 12;
    seal(b, start + 6, start + 8, start + 8);
    for (uint64_t size : unpadded) {
        size_t header = (b[block] + 1) * 4;
        if (header < size) seal(b, block, block + header - 4, block + header - 4);
        block += (size + 3) & ~uint64_t(3);
    }
    return b;
}

void check_as_payload(const image_bytes& file) {
    uint32_t end = file.size() - 4;
    xz_stream_facts s = read_xz_stream(file, end, 0, {file.le32(end), bounded_decode});
    uint32_t start = s.index_read ? s.start : 0;
    auto decoded = liblzma_decodes(file.at(start, end - start), end - start);
    if (!decoded) return;
    bool accepted = *decoded != UINT64_MAX;
    bool sound = s.index_read && s.broken.empty() && s.decoded && records_hold(s);
    if (sound && (!accepted || *decoded != s.decoded_size)) __builtin_trap();
    if (accepted && !(s.index_read && only_unsupported_settings(s))) __builtin_trap();
    if (accepted && s.broken.empty() && !sound) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const symbol_table symbols = [] {
        symbol_table s;
        std::string error;
        read_elf_symbols(FULL_LAYOUT_ELF, s, error);
        return s;
    }();
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= 4) {
        check_as_payload(image_bytes(bytes));
        check_as_payload(image_bytes(sealed(bytes)));
    }
    image_bytes file(std::move(bytes));
    if (size < HEADERS_BYTES) return 0;
    inspect_image(file, nullptr, bounded_decode);
    inspect_image(file, &symbols, bounded_decode);
    return 0;
}
