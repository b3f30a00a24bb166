/*
 * Decodes XZ streams from test files and compares the output, the reported text and the state the
 * allocation area is left in. The allocator holds addresses in 32 bits, so the static area and the
 * tests' buffers have to lie below 4 GiB. decode() prepares the area and the report list for one
 * run; tests that need a smaller area, null input or another callback prepare that shared state
 * themselves. The last two tests watch the console through the halt double instead.
 */
#include "boot/area_alloc.h"
#include "boot/decompress.h"
#include "boot/halt.h"
#include "tests/unit/support/halt_double.h"
#include "tests/unit/support/test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" uint32_t crc32_lookup[256];

namespace {

using bytes = std::vector<uint8_t>;

bytes read_file(const std::string& name) { return test_files::stream(name); }

// The allocation area, as decompress_payload sets it up.
alignas(8) uint8_t area[0x10000];

// A zero alloc_next makes the first request start at alloc_start. The count has to restart too,
// because its return to zero is what moves alloc_next back and so shows an empty area.
void fresh_area() {
    alloc_start = uint32_t(uintptr_t(area));
    alloc_end = alloc_start + sizeof area;
    alloc_next = 0;
    alloc_count = 0;
}

// Kept at file scope because the callback receives nothing but the text. A test that bypasses
// decode() has to clear it before counting reports.
std::vector<std::string> reports;
void record(const char* text) { reports.push_back(text); }

struct run {
    int32_t result;
    bytes output;
};

run decode(const bytes& in, size_t out_size) {
    fresh_area();
    reports.clear();
    // The 64 spare bytes start as zero, so a write behind the expected output can be seen.
    bytes out(out_size + 64);
    int32_t r = xz_decode_payload(in.data(), uint32_t(in.size()), out.data(), record);
    return {r, out};
}

// The 32-bit check of a stream's only block lies just before its index,
// which the footer's backward size locates.
size_t check_offset(const bytes& s) {
    // The 12-byte footer holds the index size at offset 4, little-endian, in units of four bytes
    // less one. A stored 1 means an 8-byte index, so the check begins 12 + 8 + 4 = 24 bytes before
    // the end. This needs a stream without padding behind the footer.
    const uint8_t* f = s.data() + s.size() - 12;
    uint32_t backward = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
    return s.size() - 12 - (backward + 1) * 4 - 4;
}

const char* corrupt = "XZ-compressed data is corrupt";
const char* unsupported =
    "Input was encoded with settings that are not supported by this XZ decoder";

TEST(XzDecodePayload, DecodesAndLeavesTheAreaEmpty) {
    bytes kernel = read_file("kernel.bin");
    for (const char* name : {"payload.xz", "plain.xz"}) {
        SCOPED_TRACE(name);
        run r = decode(read_file(name), kernel.size());
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), r.output.begin()));
        // A block still held would keep the count above zero and alloc_next away from the start.
        EXPECT_EQ(alloc_count, 0);
        EXPECT_EQ(alloc_next, alloc_start);
    }
}

TEST(XzDecodePayload, TheCrcTableIsTheReflectedStandardOne) {
    // The table is read after a decode, so that it is filled by then. Entry 128 is the reflected
    // polynomial itself: seven shifts bring the bit of 0x80 down to bit 0, and the eighth one
    // mixes the polynomial in.
    decode(read_file("payload.xz"), read_file("kernel.bin").size());
    EXPECT_EQ(crc32_lookup[0], 0u);
    EXPECT_EQ(crc32_lookup[1], 0x77073096u);
    EXPECT_EQ(crc32_lookup[128], 0xEDB88320u);
    EXPECT_EQ(crc32_lookup[255], 0x2D02EF8Du);
}

TEST(XzDecodePayload, EachFailureReachesTheCallbackWithItsText) {
    bytes good = read_file("payload.xz");
    bytes bad_magic = good, bad_crc = good;
    bad_magic[0] ^= 1;
    // Changing the stored check leaves the compressed data intact, so the block still decodes and
    // the comparison of the CRC32 is what fails.
    bad_crc[check_offset(good)] ^= 0x80;
    // Drops the 12-byte footer and the last byte of the index before it.
    bytes cut(good.begin(), good.end() - 13);
    struct {
        const char* what;
        bytes stream;
        const char* text;
    } cases[] = {
        {"wrong magic", bad_magic, "Input is not in the XZ format (wrong magic bytes)"},
        {"wrong CRC32", bad_crc, corrupt},
        {"cut before the footer", cut, corrupt},
        {"CRC64 check", read_file("crc64.xz"), unsupported},
        {"SHA-256 check", read_file("sha256.xz"), unsupported},
        {"x86 filter", read_file("x86.xz"), unsupported},
        {"delta filter", read_file("delta.xz"), unsupported},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        run r = decode(c.stream, read_file("kernel.bin").size());
        EXPECT_EQ(r.result, -1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.text);
        EXPECT_EQ(alloc_count, 0); // the decoder was given back first
    }
}

TEST(XzDecodePayload, BytesAfterTheFooterAreNotDecoded) {
    bytes kernel = read_file("kernel.bin");
    bytes stream = read_file("payload.xz");
    bytes with_size = stream, with_second = stream;
    uint32_t size = uint32_t(kernel.size());
    // Appends the size in little-endian order: 0x00123456 becomes 56 34 12 00.
    for (int i = 0; i < 4; ++i) with_size.push_back(uint8_t(size >> 8 * i));
    bytes other = read_file("plain.xz");
    with_second.insert(with_second.end(), other.begin(), other.end());
    for (auto* in : {&with_size, &with_second}) {
        run r = decode(*in, kernel.size());
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), r.output.begin()));
        // Nothing beyond the first stream's output was written.
        EXPECT_TRUE(std::all_of(r.output.begin() + kernel.size(), r.output.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST(XzDecodePayload, OutOfMemoryWhenTheDecoderDoesNotFit) {
    bytes stream = read_file("payload.xz");
    reports.clear();
    fresh_area();
    // Shrinks the area after fresh_area(), which would set the full end again.
    alloc_end = alloc_start + 1024;
    bytes out(read_file("kernel.bin").size());
    EXPECT_EQ(xz_decode_payload(stream.data(), uint32_t(stream.size()), out.data(), record), -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "XZ decompressor ran out of memory");
}

// Without input the adapter decodes from a 4,096-byte buffer of its own; a
// longer length would make the decoder read past it and is refused. Either
// way the area ends empty.
TEST(XzDecodePayload, NullInputUsesABufferOfItsOwnUpToItsSize) {
    struct {
        uint32_t length;
        const char* text;
    } cases[] = {
        {4096, "Input is not in the XZ format (wrong magic bytes)"},
        {4097, "XZ decompressor ran out of memory"},
    };
    for (auto& c : cases) {
        fresh_area();
        reports.clear();
        // A buffer taken from the area could otherwise hold remains of an earlier decode; zeros
        // make the magic check fail predictably.
        for (auto& b : area) b = 0;
        bytes out(64);
        EXPECT_EQ(xz_decode_payload(nullptr, c.length, out.data(), record), -1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.text);
        EXPECT_EQ(alloc_count, 0);
        EXPECT_EQ(alloc_next, alloc_start);
    }
}

TEST(DecompressPayload, DecodesThePayloadSpanAndReportsProgress) {
    bytes kernel = read_file("kernel.bin");
    bytes out(kernel.size() + 16);
    halt_double::reset();
    // No input is passed: the payload is part of the linked program and has to match kernel.bin.
    decompress_payload(uint32_t(uintptr_t(out.data())), uint32_t(uintptr_t(area)),
                       uint32_t(uintptr_t(area)) + sizeof area, 0x12345678);
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), out.begin()));
    EXPECT_EQ(halt_double::output(), "Uncompressing Quarn... done, booting the kernel.\n");
    EXPECT_EQ(output_start, uint32_t(uintptr_t(out.data())));
    EXPECT_EQ(arch_number, 0x12345678u);
    EXPECT_EQ(alloc_end, alloc_start + sizeof area);
    EXPECT_EQ(alloc_count, 0);
}

TEST(DecompressPayload, AFailureHaltsWithTheDecoderText) {
    halt_double::reset();
    reports.clear();
    fresh_area();
    // The adapter sets no output limit: room for everything the cut stream still decodes.
    bytes out(read_file("kernel.bin").size());
    bytes cut = read_file("payload.xz");
    cut.resize(cut.size() / 2);
    // With halt_with_message as the callback, the decoder's report itself becomes the stop, so its
    // text appears between the frames and no result comes back.
    EXPECT_TRUE(halt_double::halts([&] {
        xz_decode_payload(cut.data(), uint32_t(cut.size()), out.data(), halt_with_message);
    }));
    EXPECT_EQ(halt_double::output(), std::string("\n\n") + corrupt + "\n\n -- System halted");
}

} // namespace
