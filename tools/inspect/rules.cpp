#include "tools/inspect/rules.h"

#include <cstring>

namespace {

// The values the layout fixes. They are written here rather than taken from
// boot/layout.h so that a changed constant in the build shows as a broken rule.
constexpr uint32_t NO_OP_WORDS[8] = {0xE2255A4D, 0xE2255A4D, 0xE1A00000, 0xE1A00000,
                                     0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000};
constexpr uint32_t BRANCH_TO_0x1000 = 0xEA0003F6; // b from 0x20 to 0x1000
constexpr uint32_t IMAGE_MAGIC = 0x016F2818;
constexpr uint32_t ENDIAN_MARK = 0x04030201;
constexpr uint32_t TABLE_MAGIC = 0x45454545;
constexpr uint32_t A32_NOP = 0xE320F000;
constexpr uint32_t FILL_START = 0x138; // after the second section header
constexpr uint32_t CODE_START = 0x1000;
constexpr uint32_t SECTION_ALIGNMENT = 0x1000;
constexpr uint32_t FILE_ALIGNMENT = 0x200;
constexpr uint32_t EXT_TABLE_COUNT = 6;
constexpr char EXT_TABLE_TAG[4] = {'Q', 'X', 'T', 'B'};
constexpr uint32_t EXT_TABLE_BYTES = 4 * (EXT_TABLE_COUNT + 1); // the entry and the end word
constexpr uint32_t STACK_GUARD_VALUE = 0x000A0DFF;
constexpr uint32_t KERNEL_RUN_OFFSET = 0x8000;
constexpr uint32_t STACK_SIZE = 0x1000;
constexpr uint32_t ALLOC_AREA_SIZE = 0x10000;
constexpr uint32_t GOT_BYTES = 4 * GOT_WORDS;
// The UEFI stub reserves 32 MiB from 0x3000 above its 2 MiB boundary and the kernel runs from
// 0x8000 above it: what the kernel may fill, its zero-initialised end included.
constexpr uint32_t UEFI_KERNEL_ROOM = 0x2000000 - (0x8000 - 0x3000);
static_assert(UEFI_KERNEL_ROOM == 0x1FFB000);
// The entry road defers the caches below the end of .bss + 1 MiB + 16 KiB - 8: its constant
// holds that distance from placement_check, to which it is added 8 bytes below that routine.
constexpr uint32_t CACHE_DEFER_SLACK = 0x100000 + 0x4000;

// Subsystem 1's variables in their order in .bss, directly after the stored image.
struct bss_variable {
    const char* name;
    uint32_t size;
};
// The order counts: bss_address adds up the sizes in front of a name, so moving an entry or
// changing its size shifts the expected address of the ones after it.
constexpr bss_variable BSS_VARIABLES[] = {
    {"alloc_end", 4},       {"alloc_start", 4}, {"output_start", 4}, {"arch_number", 4},
    {"crc32_lookup", 1024}, {"alloc_count", 4}, {"alloc_next", 4},
};
constexpr uint32_t BSS_SIZE = [] {
    uint32_t size = 0;
    for (const auto& v : BSS_VARIABLES)
        size += v.size;
    return size;
}();
// 16 + 1024 + 8 = 1048. The bss_end message in check_link_symbols spells this number out, so the
// two have to change together.
static_assert(BSS_SIZE == 1048);

// The symbols whose link addresses the global offset table holds, in the
// order of its slots in the layout; a link may order them otherwise, since
// only the linked code depends on the order.
constexpr const char* GOT_SYMBOLS[GOT_WORDS] = {
    "input_end", "alloc_next",        "stream_start", "alloc_count", "crc32_lookup",
    "alloc_end", "halt_with_message", "output_start", "arch_number", "alloc_start",
};

// Link-time symbols the ELF must hold, and those of the decompressor.
constexpr const char* LAYOUT_SYMBOLS[] = {
    "boot_entry",        "uefi_entry",          "ext_table",
    "stack_guard_word",  "payload_stream",      "payload_size",
    "payload_input_end", "global_offset_table", "global_offset_table_end",
    "image_end",         "bss_start",           "bss_end",
    "stack_top",
};

// Rounds up to the next multiple and leaves an exact multiple alone: 0x5004 becomes 0x6000 for an
// alignment of 0x1000, and 0x5000 stays. The sum is made in 64 bits so that a value near 4 GiB
// does not wrap before the division.
uint32_t align_up(uint64_t value, uint32_t alignment) {
    return uint32_t((value + alignment - 1) / alignment * alignment);
}

class inspector {
  public:
    inspector(const image_bytes& file, const symbol_table* symbols, xz_block_decoder decode)
        : file_(file), symbols_(symbols), decode_(decode), header_(read_boot_header(file)),
          pe_(read_pe_header(file)) {}

    inspection run() {
        auto& l = result_.layout;
        l.file_size = file_.size();
        l.symbols_used = symbols_ != nullptr;
        check_boot_header();
        check_header_fill();
        if (locate_ext_table()) {
            walk_ext_table();
            check_payload();
            note_uefi_kernel_room();
        }
        settle_layout();
        check_missing_symbols();
        check_pe_header();
        check_sections();
        check_global_offset_table();
        check_link_symbols();
        check_cache_defer_distance();
        return result_;
    }

  private:
    const image_bytes& file_;
    const symbol_table* symbols_;
    xz_block_decoder decode_;
    boot_header header_;
    pe_header pe_;
    inspection result_;
    // True once a stream footer was recognised right before the size word. settle_layout and
    // got_address then rely on size_word_offset; until then it is just a number read from the
    // table, or 0.
    bool size_word_located_ = false;

    // --- recording ---

    bool require(const char* rule, bool holds, const std::string& detail) {
        // The detail text is built by the caller even when the rule holds, so whatever it formats
        // must be readable in both cases. The returned value lets a caller stop when later steps
        // depend on the rule.
        if (!holds) result_.broken.push_back({rule, detail});
        return holds;
    }
    bool expect(const char* rule, uint64_t found, uint64_t wanted, const char* meaning) {
        // Both values are compared in 64 bits, so a wanted address that passes 32 bits cannot be
        // cut down to one that happens to match.
        return require(rule, found == wanted,
                       format("0x%llx, should be 0x%llx (%s)", (unsigned long long)found,
                              (unsigned long long)wanted, meaning));
    }
    std::optional<uint32_t> symbol(const char* name) const {
        // An absent table and an absent name both give nullopt, so callers treat them alike. A
        // missing name is reported once, by check_missing_symbols.
        if (!symbols_) return std::nullopt;
        auto it = symbols_->find(name);
        if (it == symbols_->end()) return std::nullopt;
        return it->second;
    }
    // The file is shorter than the image it claims to hold, and [offset, offset + length) lies in
    // the part cut off.
    bool cut_off(uint64_t offset, uint64_t length) const {
        // With 0x5000 bytes in the file and a header that claims 0x8000, a word at 0x6000 counts
        // as cut off, but one at 0x9000 does not and is reported as a bad offset. Callers stay
        // silent about a cut, because settle_layout then finds either the file's length or the
        // header's image_end wrong.
        return !file_.holds(offset, length) && offset + length <= header_.image_end;
    }

    // --- the boot header and its fill ---

    void check_boot_header() {
        // Differing words are gathered into one finding, so a header with several wrong words
        // still breaks this rule once.
        std::string wrong;
        for (int i = 0; i < 8; i++)
            if (header_.no_ops[i] != NO_OP_WORDS[i])
                wrong += format("%sword %d is 0x%08x, not 0x%08x", wrong.empty() ? "" : "; ", i,
                                header_.no_ops[i], NO_OP_WORDS[i]);
        require("header.no_ops", wrong.empty(), wrong);
        expect("header.branch", header_.branch, BRANCH_TO_0x1000,
               "a branch to boot_entry at 0x1000");
        expect("header.image_magic", header_.image_magic, IMAGE_MAGIC, "the ARM boot image magic");
        expect("header.image_start", header_.image_start, 0, "position independent");
        expect("header.endian_mark", header_.endian_mark, ENDIAN_MARK, "little endian");
        expect("header.table_magic", header_.table_magic, TABLE_MAGIC,
               "\"EEEE\": table_offset names an ext_table");
        expect("header.pe_offset", header_.pe_offset, PE_OFFSET, "the PE signature's offset");
    }

    void check_header_fill() {
        // The zero bytes start 8 bytes after FILL_START, behind the two no-ops, and run up to the
        // code: 0x1000 - 0x138 - 8 = 0xEC0 bytes.
        bool holds = file_.le32(FILL_START) == A32_NOP && file_.le32(FILL_START + 4) == A32_NOP &&
                     file_.all_zero(FILL_START + 8, CODE_START - FILL_START - 8);
        require("header.fill", holds, "0x138-0x1000 is not two A32 no-ops followed by zero bytes");
    }

    // --- the extension table ---

    bool locate_ext_table() {
        // The offset comes from the file, so its alignment, lower bound and full 32 bytes are
        // tested before anything is read through it. With a known link address only an exact match
        // counts. Without one, either the count or the tag is enough, so that one damaged word is
        // still named by walk_ext_table instead of hiding the whole table.
        uint32_t t = header_.table_offset;
        if (cut_off(t, EXT_TABLE_BYTES + 4)) return false;
        bool readable = t % 4 == 0 && t >= CODE_START && file_.holds(t, EXT_TABLE_BYTES + 4);
        std::string detail = format("0x%x does not locate an ext_table entry", t);
        bool found = readable;
        if (auto known = symbol("ext_table")) {
            found = readable && t == *known;
            if (readable && !found) detail = format("0x%x, but ext_table is at 0x%x", t, *known);
        } else if (readable) {
            // Without the link's address, an entry is there when its count or its tag is.
            found = file_.le32(t) == EXT_TABLE_COUNT ||
                    std::memcmp(file_.at(t + 4, 4), EXT_TABLE_TAG, 4) == 0;
        }
        if (!require("header.table_offset", found, detail)) return false;
        result_.layout.table_offset = t;
        return true;
    }

    void walk_ext_table() {
        auto& l = result_.layout;
        // Needs the offset that locate_ext_table stored, and relies on its test that 32 bytes from
        // there can be read. Values are stored as found, even when a rule about them is broken.
        uint32_t t = *l.table_offset;
        uint32_t count = file_.le32(t);
        expect("ext_table.count", count, EXT_TABLE_COUNT,
               "the entry's words, count and tag included");
        const uint8_t* tag = file_.at(t + 4, 4);
        require("ext_table.tag", std::memcmp(tag, EXT_TABLE_TAG, 4) == 0,
                format("%02x %02x %02x %02x, should be \"QXTB\"", tag[0], tag[1], tag[2], tag[3]));
        l.size_word_offset = file_.le32(t + 8);
        l.kernel_zero_size = file_.le32(t + 12); // the kernel's own need: any value
        l.run_offset = file_.le32(t + 16);
        l.alloc_area_size = file_.le32(t + 20);
        expect("ext_table.run_offset", l.run_offset, KERNEL_RUN_OFFSET,
               "the kernel run address above the start of RAM");
        expect("ext_table.alloc_area_size", l.alloc_area_size, ALLOC_AREA_SIZE,
               "the allocation area's size");
        // After a wrong count a loader looks for the end elsewhere: only the count is to blame
        // then.
        if (count == EXT_TABLE_COUNT)
            expect("ext_table.end", file_.le32(t + 24), 0,
                   "a count of 0 ends the list after the one entry");
        expect("stack_guard_word", file_.le32(t + 28), STACK_GUARD_VALUE,
               "the guard value, directly after ext_table");
        if (auto known = symbol("stack_guard_word"))
            expect("elf.stack_guard_word", *known, t + 28, "directly after ext_table");
    }

    // --- the payload ---

    void check_payload() {
        auto& l = result_.layout;
        uint32_t at = l.size_word_offset;
        if (cut_off(at, 4)) return;
        auto known = symbol("payload_size");
        if (!file_.holds(at, 4) || (known && *known != at)) {
            require("ext_table.size_word_offset", false,
                    known ? format("0x%x, but payload_size is at 0x%x", at, *known)
                          : format("0x%x lies beyond the image", at));
            return;
        }
        l.stream = read_xz_stream(file_, at, *l.table_offset + EXT_TABLE_BYTES + 4,
                                  {file_.le32(at), decode_});
        if (!l.stream.footer_found) {
            if (known)
                require("xz.footer.magic", false,
                        "neither the footer magic nor its CRC32 holds right before payload_size");
            else
                require("ext_table.size_word_offset", false,
                        format("0x%x: no XZ stream ends right before it", at));
            return;
        }
        size_word_located_ = true;
        l.payload_found = true;
        result_.broken.insert(result_.broken.end(), l.stream.broken.begin(), l.stream.broken.end());
        if (auto end = symbol("payload_input_end"))
            expect("elf.payload_input_end", *end, uint64_t(at) + 4, "just past payload_size");
        if (!l.stream.index_read) return;
        l.payload_size = file_.le32(at);
        if (l.stream.records_fit) check_payload_sizes();
        if (auto start = symbol("payload_stream"))
            expect("payload.start", l.stream.start, *start,
                   "the stream's start, read back from its footer and index");
    }

    // A kernel larger than the stub's reservation starts only from a boot loader, which takes
    // any size: a note, not a broken rule.
    void note_uefi_kernel_room() {
        const auto& l = result_.layout;
        if (!l.payload_found) return;
        uint64_t kernel = uint64_t(file_.le32(l.size_word_offset)) + l.kernel_zero_size;
        if (kernel > UEFI_KERNEL_ROOM)
            result_.notes.push_back(
                {"uefi.kernel_room",
                 format("the kernel needs 0x%llx bytes with its zero-initialised end "
                        "(payload_size %u + kernel_zero_size %u), but the UEFI stub reserves "
                        "only 0x%x for it; this image can start only from a boot loader",
                        (unsigned long long)kernel, file_.le32(l.size_word_offset),
                        l.kernel_zero_size, UEFI_KERNEL_ROOM)});
    }

    // The size word, the index and the decoded data each name the kernel's size. When the
    // data decode to what the index records, the size word must say the same; when they do
    // not, the one of the two that the size word backs is the one in the right.
    void check_payload_sizes() {
        auto& l = result_.layout;
        const auto& s = l.stream;
        const xz_block_facts* differing = nullptr;
        for (const auto& b : s.blocks)
            if (b.decoded && b.decoded_size != b.uncompressed_size && !differing) differing = &b;
        if (!s.decoded || !differing) {
            expect("payload_size", l.payload_size, s.uncompressed_size,
                   "the uncompressed size the stream's index records");
            return;
        }
        const auto& b = *differing;
        size_t number = &b - s.blocks.data() + 1;
        if (l.payload_size == s.decoded_size)
            require("xz.index.records", false,
                    format("record %zu gives an uncompressed size of %llu, but block %zu decodes "
                           "to %llu bytes, as payload_size says",
                           number, (unsigned long long)b.uncompressed_size, number,
                           (unsigned long long)b.decoded_size));
        else if (b.decoded_past_limit)
            require("payload.decoded_size", false,
                    format("block %zu decodes to more than %llu bytes, more than its index record "
                           "and payload_size (%u) say",
                           number, (unsigned long long)(b.decoded_size - 1), l.payload_size));
        else
            require("payload.decoded_size", false,
                    format("the stream decodes to %llu bytes, but payload_size is %u and the "
                           "index records %llu",
                           (unsigned long long)s.decoded_size, l.payload_size,
                           (unsigned long long)s.uncompressed_size));
    }

    // --- where .data begins, where the stored image ends, what follows it ---

    void settle_layout() {
        auto& l = result_.layout;
        uint32_t size_word_end = l.size_word_offset + 4;
        // A size word at 0x4F5C ends at 0x4F60, which puts .data at 0x5000. If the size word was
        // not confirmed, the link's address is used, and failing that the PE header's own
        // BaseOfData, in which case the pe.BaseOfData rule compares that field with itself.
        if (size_word_located_)
            l.data_start = align_up(size_word_end, SECTION_ALIGNMENT);
        else
            l.data_start = symbol("global_offset_table").value_or(pe_.base_of_data);
        if (size_word_located_ && file_.holds(size_word_end, l.data_start - size_word_end))
            require("payload.fill", file_.all_zero(size_word_end, l.data_start - size_word_end),
                    format("the bytes 0x%x-0x%x after payload_size are not all zero", size_word_end,
                           l.data_start));

        // Two stored values name the image's end; with the file's length that makes three
        // witnesses.
        uint64_t length = file_.size(), by_header = header_.image_end;
        uint64_t by_section = uint64_t(l.data_start) + pe_.data.size_of_raw_data;
        // The header wins when the section or the length agrees with it; otherwise the length is
        // taken. With header and section at 0x5200 and a length of 0x5000, the end is 0x5200 and
        // the file is cut. With only the header at 0x5200 and the others at 0x5000, the end is
        // 0x5000 and the header is at fault.
        uint64_t end = by_header == by_section || by_header == length ? by_header : length;
        l.image_end = uint32_t(end);
        require(
            "file.length", length == end,
            length < end
                ? format("the file is cut: %llu bytes, but the image stored in it ends at 0x%llx",
                         (unsigned long long)length, (unsigned long long)end)
                : format("%llu bytes follow the image's end at 0x%llx",
                         (unsigned long long)(length - end), (unsigned long long)end));
        expect("header.image_end", header_.image_end, end,
               "the end of the stored image = the file's length");

        // An end below .data's start would wrap round to a huge unsigned size, so it counts as no
        // stored bytes.
        l.data_raw_size = end >= l.data_start ? uint32_t(end - l.data_start) : 0;
        // An end symbol equal to the section's start means the table is empty. Without that
        // symbol, stored bytes in .data stand in as the sign that the table exists.
        if (auto got_end = symbol("global_offset_table_end"))
            l.got_present = *got_end != l.data_start;
        else
            l.got_present =
                l.data_raw_size > 0; // .data stays empty until the decompressor is linked
        // With data_start 0x5000 and image_end 0x5200, .bss takes 0x418 bytes, the stack top is
        // 0x6618 and the allocation area ends at 0x16618. The virtual size is then 0x11618 rounded
        // up to 0x11800.
        l.bss_size = l.got_present ? BSS_SIZE : 0;
        l.stack_top = l.image_end + l.bss_size + STACK_SIZE;
        l.alloc_area_end = l.stack_top + ALLOC_AREA_SIZE;
        // Beyond the stack top, the .data section's virtual size covers the allocation area too,
        // so that on a UEFI start the image owns it.
        l.data_virtual_size = align_up(uint64_t(l.alloc_area_end) - l.data_start, FILE_ALIGNMENT);
    }

    // --- the PE/COFF header ---

    void check_pe_header() {
        const auto& l = result_.layout;
        require("pe.signature", std::memcmp(pe_.signature, "PE\0\0", 4) == 0,
                "not the bytes 50 45 00 00");
        expect("pe.Machine", pe_.machine, 0x01C2, "32-bit ARM");
        expect("pe.NumberOfSections", pe_.number_of_sections, 2, ".text and .data");
        expect("pe.TimeDateStamp", pe_.time_date_stamp, 0, "none");
        expect("pe.PointerToSymbolTable", pe_.pointer_to_symbol_table, 0, "none");
        expect("pe.NumberOfSymbols", pe_.number_of_symbols, 0, "none");
        // A PE32 optional header has 96 bytes before its directories, and six directories of 8
        // bytes bring it to 144, which is 0x90.
        expect("pe.SizeOfOptionalHeader", pe_.size_of_optional_header, 0x90,
               "PE32 with six data directories");
        expect("pe.Characteristics", pe_.characteristics, 0x0306, "executable, 32-bit, stripped");
        expect("pe.Magic", pe_.magic, 0x010B, "PE32");
        // Major and minor version share one number so that one rule covers both bytes: 2.20
        // becomes 0x214, and a finding shows it in that form.
        expect("pe.LinkerVersion",
               uint32_t(pe_.major_linker_version) << 8 | pe_.minor_linker_version, 2 << 8 | 20,
               "2.20");
        expect("pe.SizeOfCode", pe_.size_of_code, l.data_start - CODE_START,
               "the .text section's size");
        // .bss, the stack and the allocation area are counted in this field because they lie
        // inside .data's virtual size. That is why the uninitialised size next to it must be 0.
        expect("pe.SizeOfInitializedData", pe_.size_of_initialized_data, l.data_virtual_size,
               "the .data section's virtual size");
        expect("pe.SizeOfUninitializedData", pe_.size_of_uninitialized_data, 0, "none");
        check_entry_point();
        expect("pe.BaseOfCode", pe_.base_of_code, CODE_START, "the code's start");
        expect("pe.BaseOfData", pe_.base_of_data, l.data_start,
               "the 4 KiB boundary after payload_size");
        expect("pe.ImageBase", pe_.image_base, 0, "linked at 0");
        expect("pe.SectionAlignment", pe_.section_alignment, SECTION_ALIGNMENT, "4 KiB");
        expect("pe.FileAlignment", pe_.file_alignment, FILE_ALIGNMENT, "512 bytes");
        expect("pe.OperatingSystemVersion", pair(pe_.os_version), 0, "0.0");
        expect("pe.ImageVersion", pair(pe_.image_version), 1 << 16, "1.0");
        expect("pe.SubsystemVersion", pair(pe_.subsystem_version), 0, "0.0");
        expect("pe.Win32VersionValue", pe_.win32_version_value, 0, "none");
        expect("pe.SizeOfImage", pe_.size_of_image, uint64_t(l.data_start) + l.data_virtual_size,
               "BaseOfData + the .data section's virtual size");
        expect("pe.SizeOfHeaders", pe_.size_of_headers, CODE_START,
               "the headers end where the code starts");
        expect("pe.CheckSum", pe_.checksum, 0, "none");
        expect("pe.Subsystem", pe_.subsystem, 10, "EFI application");
        expect("pe.DllCharacteristics", pe_.dll_characteristics, 0, "none");
        require("pe.StackAndHeap", all_zero(pe_.stack_and_heap, 4),
                "the stack and heap reserve and commit are not 0");
        expect("pe.LoaderFlags", pe_.loader_flags, 0, "none");
        expect("pe.NumberOfRvaAndSizes", pe_.number_of_rva_and_sizes, DATA_DIRECTORY_COUNT,
               "six data directories");
        require("pe.DataDirectories", all_zero(pe_.data_directories, 2 * DATA_DIRECTORY_COUNT),
                "a data directory is not empty: the image has no exports, imports, resources, "
                "exception data, certificates or base relocations");
    }

    // The code runs from 0x1000 to ext_table, which follows it; A32 code lies at multiples of 4.
    uint32_t code_end() const {
        // Falls back to the start of .data when the table was not located, so the result is
        // meaningful only after settle_layout has run.
        return result_.layout.table_offset.value_or(result_.layout.data_start);
    }
    bool is_code_address(uint32_t address) const {
        // The end is exclusive: the table's own first word is not a code address.
        return address % 4 == 0 && address >= CODE_START && address < code_end();
    }

    void check_entry_point() {
        auto& l = result_.layout;
        // Stored before it is judged, so the summary shows the file's value even when the rule is
        // broken. Being inside the code is required in any case; the symbol, when known, also
        // demands the exact address.
        l.entry_point = pe_.address_of_entry_point;
        bool in_code = is_code_address(l.entry_point);
        std::string detail = format("0x%x is not an A32 address in the code (0x1000-0x%x)",
                                    l.entry_point, code_end());
        auto known = symbol("uefi_entry");
        if (in_code && known && *known != l.entry_point)
            detail = format("0x%x, but uefi_entry is at 0x%x", l.entry_point, *known);
        require("pe.AddressOfEntryPoint", in_code && (!known || *known == l.entry_point), detail);
    }

    // Puts the first number in the upper half, so version 1.0 is 0x10000, matching the 1 << 16
    // expected for ImageVersion.
    static uint32_t pair(const uint16_t v[2]) { return uint32_t(v[0]) << 16 | v[1]; }
    static bool all_zero(const uint32_t* words, int count) {
        for (int i = 0; i < count; i++)
            if (words[i]) return false;
        return true;
    }

    // --- the section headers: every section's virtual address is its file offset ---

    void check_sections() {
        const auto& l = result_.layout;
        // The .text section spans everything from the code to .data, so the extension table, the
        // payload and the zero fill count towards its size. For .data at 0x5000 that is 0x4000
        // bytes.
        uint32_t text_size = l.data_start - CODE_START;
        check_section("text", pe_.text, ".text", 0x60000020, "code, execute, read");
        expect("text.VirtualSize", pe_.text.virtual_size, text_size,
               "the code up to the 4 KiB boundary after payload_size");
        expect("text.VirtualAddress", pe_.text.virtual_address, CODE_START,
               "must equal its file offset");
        expect("text.SizeOfRawData", pe_.text.size_of_raw_data, text_size,
               "the whole section is stored");
        expect("text.PointerToRawData", pe_.text.pointer_to_raw_data, CODE_START,
               "where the code starts");

        check_section("data", pe_.data, ".data", 0xC0000040, "initialised data, read, write");
        expect("data.VirtualSize", pe_.data.virtual_size, l.data_virtual_size,
               "from its start over .bss, the stack and the allocation area, rounded up to 0x200");
        expect("data.VirtualAddress", pe_.data.virtual_address, l.data_start,
               "must equal its file offset");
        // When the stored bytes are no multiple of 0x200, no value of the field could match them
        // and also respect the file alignment. The length itself is then reported, and the field
        // is not compared.
        if (l.data_raw_size % FILE_ALIGNMENT)
            require(
                "data.SizeOfRawData", false,
                format(
                    "the stored bytes from 0x%x to the image's end 0x%x are no multiple of 0x200",
                    l.data_start, l.image_end));
        else
            expect("data.SizeOfRawData", pe_.data.size_of_raw_data, l.data_raw_size,
                   "the stored bytes from the section's start to the image's end");
        expect("data.PointerToRawData", pe_.data.pointer_to_raw_data, l.data_start,
               "the 4 KiB boundary after payload_size");
    }

    void check_section(const std::string& rule, const section_header& s, const char* name,
                       uint32_t flags, const char* meaning) {
        char wanted[8] = {};
        // strncpy fills the rest of the 8 bytes with zeros, and memcmp compares them too, so stray
        // bytes after ".text" break the rule. A name of exactly 8 characters would have no
        // terminator, which is why the comparison is not a string one.
        std::strncpy(wanted, name, 8);
        require((rule + ".Name").c_str(), std::memcmp(s.name, wanted, 8) == 0,
                format("should be \"%s\"", name));
        require((rule + ".RelocationsAndLineNumbers").c_str(),
                !s.pointer_to_relocations && !s.pointer_to_linenumbers &&
                    !s.number_of_relocations && !s.number_of_linenumbers,
                "the section has no relocations or line numbers: all four fields must be 0");
        expect((rule + ".Characteristics").c_str(), s.characteristics, flags, meaning);
    }

    // --- the global offset table: the first ten words of .data ---

    void check_global_offset_table() {
        auto& l = result_.layout;
        // An image without the table has nothing to check here. When it is present, all 40 bytes
        // must be stored before any word is read.
        if (!l.got_present) return;
        if (!require("got.size", l.data_raw_size >= GOT_BYTES,
                     "the .data section is too small for the table"))
            return;
        if (!file_.holds(l.data_start, GOT_BYTES)) return; // cut off

        // Names are matched to words by address and not by slot. Each symbol can claim one word,
        // so a duplicated address leaves its second word over, and the symbol that word should
        // have held is reported as missing.
        struct expected_word {
            const char* name;
            std::optional<uint32_t> address; // unknown: any leftover word will do
            bool matched = false;
        };
        std::vector<expected_word> wanted;
        for (const char* name : GOT_SYMBOLS)
            wanted.push_back({name, got_address(name)});

        uint32_t words[GOT_WORDS];
        l.got_names.assign(GOT_WORDS, "?");
        std::vector<int> leftover;
        for (int i = 0; i < GOT_WORDS; i++) {
            words[i] = file_.le32(l.data_start + 4 * i);
            bool matched = false;
            // An empty address compares unequal to every word, so symbols of unknown address are
            // passed over here and wait for the leftovers.
            for (auto& w : wanted)
                if (!w.matched && w.address == words[i]) {
                    w.matched = matched = true;
                    l.got_names[i] = w.name;
                    break;
                }
            if (!matched) leftover.push_back(i);
        }
        // Words of unknown address take what is left: first halt_with_message (without the
        // link's address, a word in the code stands for it), then any other.
        auto take_leftover = [&](expected_word& w, bool code_only) {
            for (auto it = leftover.begin(); it != leftover.end(); ++it) {
                if (code_only && !is_code_address(words[*it])) continue;
                w.matched = true;
                l.got_names[*it] = w.name;
                // Erasing invalidates the iterator, so the search has to end here.
                leftover.erase(it);
                return;
            }
        };
        auto is_halt = [](const expected_word& w) {
            return std::strcmp(w.name, "halt_with_message") == 0;
        };
        // The stricter request goes first. Suppose 0x1234 and 0x4F60 are left, with the code
        // ending at 0x2000, and both input_end and halt_with_message are unknown. If input_end
        // chose first it would take 0x1234, and halt_with_message would be reported although its
        // word was there.
        for (auto& w : wanted)
            if (!w.matched && !w.address && is_halt(w)) take_leftover(w, true);
        for (auto& w : wanted)
            if (!w.matched && !w.address && !is_halt(w)) take_leftover(w, false);
        // Ten symbols face ten words and each match uses up one of both, so another symbol of
        // unknown address still finds a word. Only halt_with_message can therefore end up with the
        // second message, which speaks of a code address.
        for (auto& w : wanted)
            require(format("got.%s", w.name).c_str(), w.matched,
                    w.address ? format("no word of the global offset table holds its address 0x%x",
                                       *w.address)
                              : "no word of the global offset table holds an A32 code address");
    }

    std::optional<uint32_t> got_address(const std::string& name) const {
        // Most expected addresses come from the layout found in the file, so the table can be
        // checked without an ELF. Only halt_with_message depends on the link, because nothing in
        // the file tells where it lies.
        const auto& l = result_.layout;
        if (name == "input_end")
            return size_word_located_ ? std::optional<uint32_t>(l.size_word_offset + 4)
                                      : std::nullopt;
        if (name == "stream_start")
            return l.stream.index_read ? std::optional<uint32_t>(l.stream.start) : std::nullopt;
        if (name == "halt_with_message") return symbol("halt_with_message");
        return bss_address(name);
    }

    uint32_t bss_address(const std::string& name) const {
        // With image_end at 0x5200, alloc_end is at 0x5200, crc32_lookup at 0x5210 and
        // alloc_count, behind its 1,024 bytes, at 0x5610. A name that is not in the list would
        // give the end of .bss, so callers must pass a listed one.
        uint32_t at = result_.layout.image_end;
        for (const auto& v : BSS_VARIABLES) {
            if (name == v.name) break;
            at += v.size;
        }
        return at;
    }

    // --- the link's symbols against the layout the file shows ---

    void check_missing_symbols() {
        if (!symbols_) return;
        std::string missing;
        auto need = [&](const char* name) {
            if (!symbol(name)) missing += format("%s%s", missing.empty() ? "" : ", ", name);
        };
        for (const char* name : LAYOUT_SYMBOLS)
            need(name);
        // The decompressor's symbols are demanded only when its table is present, so got_present
        // must already be settled.
        if (result_.layout.got_present) {
            for (const auto& v : BSS_VARIABLES)
                need(v.name);
            need("halt_with_message");
        }
        require("elf.symbols", missing.empty(), "the ELF lacks " + missing);
    }

    void check_cache_defer_distance() {
        const auto& l = result_.layout;
        auto word = symbol("entry_cache_defer_distance"), from = symbol("placement_check");
        if (!word || !from || !l.got_present || !file_.holds(*word, 4)) return;
        uint64_t bss_end = uint64_t(l.image_end) + l.bss_size;
        expect("entry.cache_defer_distance", file_.le32(*word),
               uint32_t(bss_end - *from + CACHE_DEFER_SLACK),
               "the end of .bss + 1 MiB + 16 KiB, from placement_check");
    }

    void check_link_symbols() {
        if (!symbols_) return;
        const auto& l = result_.layout;
        // Skips a symbol that is absent, since check_missing_symbols has already named it.
        auto check = [&](const char* name, uint64_t wanted, const char* meaning) {
            if (auto value = symbol(name))
                expect(format("elf.%s", name).c_str(), *value, wanted, meaning);
        };
        check("boot_entry", CODE_START, "the branch at 0x20 reaches it at 0x1000");
        check("image_end", l.image_end, "the end of the stored image");
        check("global_offset_table", l.data_start, "first in .data");
        // The end lies 40 bytes after the start, or exactly at it when the table is empty.
        check("global_offset_table_end", l.data_start + (l.got_present ? GOT_BYTES : 0),
              "the table holds its ten words, or none before the decompressor is linked");
        check("bss_start", l.image_end, ".bss follows the stored image");
        check("bss_end", uint64_t(l.image_end) + l.bss_size,
              ".bss holds the decompressor's variables, 1,048 bytes");
        check("stack_top", l.stack_top, "4 KiB above the end of .bss");
        if (l.got_present)
            for (const auto& v : BSS_VARIABLES)
                check(v.name, bss_address(v.name), "its place in .bss");
    }
};

} // namespace

inspection inspect_image(const image_bytes& file, const symbol_table* symbols,
                         xz_block_decoder decode) {
    return inspector(file, symbols, decode).run();
}
