// inspect-image IMAGE: checks a boot image against the rules of its layout and
// formats. Prints a short summary, one line per note (what holds but limits the
// image) and one line per broken rule; exits 0 when every rule holds, 1 when
// one is broken, 2 when the image (or the ELF beside it) cannot be read or is
// too short to inspect.
#include "tools/inspect/elf_symbols.h"
#include "tools/inspect/rules.h"

#include <cstdio>
#include <filesystem>

namespace {

// Picks the largest unit that divides n exactly, so nothing is rounded: 8388608 gives "8 MiB",
// 1572864 gives "1536 KiB" and 1536 stays "1536 bytes". Zero fails both size tests and gives "0
// bytes".
std::string bytes_text(uint64_t n) {
    if (n >= (1u << 20) && n % (1u << 20) == 0)
        return format("%llu MiB", (unsigned long long)(n >> 20));
    if (n >= (1u << 10) && n % (1u << 10) == 0)
        return format("%llu KiB", (unsigned long long)(n >> 10));
    return format("%llu bytes", (unsigned long long)n);
}

// The text ends in a comma and a space because print_payload puts it directly before "LZMA2". An
// offset of zero is not mentioned.
std::string arm_text(const xz_block_facts& b) {
    if (!b.filters.arm_filter) return "";
    return b.filters.arm_start_offset
               ? format("ARM branch converter from offset 0x%x, ", b.filters.arm_start_offset)
               : "ARM branch converter, ";
}

void print_payload(const layout_facts& l) {
    const auto& s = l.stream;
    // Everything printed further down rests on the index; "below" means the broken rules, which
    // main prints after the summary.
    if (!s.index_read) {
        std::printf("  payload     not readable (see below)\n");
        return;
    }
    uint32_t size = s.end - s.start;
    std::printf("  payload     0x%x-0x%x: one XZ stream of %u bytes, starting %u bytes past a word "
                "boundary; check %s\n",
                s.start, s.end, size, s.start % 4, xz_check_name(s.check));
    for (size_t i = 0; i < s.blocks.size(); i++) {
        const auto& b = s.blocks[i];
        // Only the filter text depends on the block's own header, so a block with an unreadable
        // header still gets its line with offset and sizes.
        std::string filters = !b.header_read
                                  ? "header not readable"
                                  : format("%sLZMA2 with a %s dictionary", arm_text(b).c_str(),
                                           bytes_text(b.filters.dictionary_size).c_str());
        std::printf("              block %zu at 0x%x: %llu -> %llu bytes, %s\n", i + 1, b.offset,
                    (unsigned long long)b.unpadded_size, (unsigned long long)b.uncompressed_size,
                    filters.c_str());
    }
    std::string decoded =
        s.decoded ? format(", the data decode to %llu bytes", (unsigned long long)s.decoded_size)
                  : ", the data do not decode";
    // Three sizes stand side by side so that a disagreement shows: the size word, the index's
    // total and what the data really decode to. The ratio is uncompressed over stored, so 6000000
    // bytes from 2000000 print as 3.00; an empty stream prints 0.00 instead of dividing by zero.
    std::printf("              payload_size %u (0x%x) at 0x%x; the index records %llu bytes%s "
                "(ratio %.2f)\n",
                l.payload_size, l.payload_size, l.size_word_offset,
                (unsigned long long)s.uncompressed_size, decoded.c_str(),
                size ? double(s.uncompressed_size) / size : 0.0);
}

void print_summary(const std::string& path, const std::string& elf, const layout_facts& l) {
    // The temporary string built around the ELF's name lives until the whole printf statement
    // ends, so its c_str() is still valid when printed.
    std::printf("%s: %u bytes; %s\n", path.c_str(), l.file_size,
                l.symbols_used ? ("link addresses from " + elf).c_str()
                               : "no ELF beside it: the file alone");
    // The code starts right after the 0x1000 bytes of headers, so a data_start of 0x9000 gives
    // 0x8000, printed as 32768 bytes.
    std::printf("  .text       0x1000-0x%x (%u bytes), UEFI entry point 0x%x\n", l.data_start,
                l.data_start - 0x1000, l.entry_point);
    // table_offset may be unset, so it is tested before it is dereferenced; without it the whole
    // line is left out.
    if (l.table_offset)
        std::printf(
            "  ext_table   0x%x: size_word_offset 0x%x, kernel_zero_size %u, run_offset 0x%x, "
            "alloc_area_size 0x%x\n",
            *l.table_offset, l.size_word_offset, l.kernel_zero_size, l.run_offset,
            l.alloc_area_size);
    print_payload(l);
    std::string got = "not linked yet";
    // A table that is present but has no names prints as empty text, which differs from "not
    // linked yet".
    if (l.got_present) {
        got.clear();
        for (const auto& name : l.got_names)
            got += (got.empty() ? "" : " ") + name;
    }
    std::printf("  .data       0x%x: %u bytes stored, 0x%x in memory; global offset table: %s\n",
                l.data_start, l.data_raw_size, l.data_virtual_size, got.c_str());
    // The stack top appears twice because the allocation area begins there. SizeOfImage is
    // computed here as the end of .data in memory, not copied from the header field: 0x9000 +
    // 0x3000 prints 0xc000.
    std::printf("  memory      .bss 0x%x (%u bytes), stack top 0x%x, allocation area 0x%x-0x%x, "
                "SizeOfImage 0x%x\n",
                l.image_end, l.bss_size, l.stack_top, l.stack_top, l.alloc_area_end,
                l.data_start + l.data_virtual_size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inspect-image IMAGE\n");
        return 2;
    }
    std::string path = argv[1], error;
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, error)) {
        std::fprintf(stderr, "inspect-image: %s\n", error.c_str());
        return 2;
    }
    // This must come before inspect_image: the header readers need at least HEADERS_BYTES.
    if (bytes.size() < HEADERS_BYTES) {
        std::fprintf(stderr,
                     "inspect-image: %s is %zu bytes, too short to hold the 4 KiB of headers\n",
                     path.c_str(), bytes.size());
        return 2;
    }
    std::string elf = elf_path_for(path);
    symbol_table symbols;
    // A missing ELF is no error, and the rules then get a null symbol table. One that exists but
    // cannot be read ends the program with 2 rather than falling back to the image alone.
    bool with_symbols = std::filesystem::exists(elf);
    if (with_symbols && !read_elf_symbols(elf, symbols, error)) {
        std::fprintf(stderr, "inspect-image: %s\n", error.c_str());
        return 2;
    }

    // The bytes are moved into the inspection, so the vector must not be used after this call; the
    // summary takes the file's size from the layout.
    inspection result =
        inspect_image(image_bytes(std::move(bytes)), with_symbols ? &symbols : nullptr);
    print_summary(path, elf, result.layout);
    for (const auto& f : result.notes)
        std::printf("note: %s: %s\n", f.rule.c_str(), f.detail.c_str());
    for (const auto& f : result.broken)
        std::printf("broken: %s: %s\n", f.rule.c_str(), f.detail.c_str());
    // Only broken rules decide the exit status; an image with notes alone still exits 0.
    if (result.broken.empty()) {
        std::printf("result: every rule holds\n");
        return 0;
    }
    std::printf("result: %zu broken\n", result.broken.size());
    return 1;
}
