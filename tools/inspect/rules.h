// The rules of the image's layout and formats, checked against one image file
// and, when given, the symbol table of its ELF.
#pragma once

#include "tools/inspect/elf_symbols.h"
#include "tools/inspect/image_file.h"
#include "tools/inspect/xz_stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int GOT_WORDS = 10;

// What the inspection found of the layout, for the summary.
struct layout_facts {
    uint32_t file_size = 0;
    uint32_t image_end = 0;     // end of the stored image
    uint32_t data_start = 0;    // where .text ends and .data begins
    uint32_t data_raw_size = 0; // .data bytes stored in the file
    uint32_t data_virtual_size = 0;
    uint32_t bss_size = 0;
    uint32_t stack_top = 0;
    uint32_t alloc_area_end = 0;
    uint32_t entry_point = 0;
    std::optional<uint32_t> table_offset;
    uint32_t size_word_offset = 0, kernel_zero_size = 0, run_offset = 0, alloc_area_size = 0;
    bool payload_found = false;
    uint32_t payload_size = 0;
    xz_stream_facts stream;
    bool got_present = false;
    // The symbol each word of the global offset table holds the address of ("?" when none).
    std::vector<std::string> got_names;
    bool symbols_used = false;
};

struct inspection {
    layout_facts layout;
    std::vector<finding> broken;
    // What holds but limits the image, such as a kernel too large for the UEFI road.
    std::vector<finding> notes;
};

// Checks every rule that the file shows; `symbols` (may be null) adds the
// cross-checks against the link's addresses. `decode` decodes the payload's
// blocks.
inspection inspect_image(const image_bytes& file, const symbol_table* symbols,
                         xz_block_decoder decode = decode_xz_block);
