// The inspector on good images and on copies damaged one rule at a time: the
// image the build made and a stand-in image with a global offset table and a
// .bss. Each damage must break exactly its rule, with the link's symbols and,
// unless the rule needs them, from the file alone.
#include "tests/host/inspect/byte_edits.h"
#include "tools/inspect/rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <tuple>

namespace {

// The shared images are handed out as const, so a test copies bytes or symbols before it changes
// them; a change that stayed in the shared copy would reach all later tests.
struct image_under_test {
    std::string path;
    std::vector<uint8_t> bytes;
    symbol_table symbols;
};

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A read that
// fails is recorded as a test failure and the image is returned with whatever was filled in so
// far.
image_under_test load(const std::string& path) {
    image_under_test image{path, {}, {}};
    std::string error;
    if (!read_file(path, image.bytes, error)) ADD_FAILURE() << error;
    if (!read_elf_symbols(elf_path_for(path), image.symbols, error)) ADD_FAILURE() << error;
    return image;
}

// The image is loaded on the first call, inside a running test, so a load failure is reported
// against that test and the file is read once for the whole process.
const image_under_test& built_image() {
    static const image_under_test image = load(BUILT_IMAGE);
    return image;
}
const image_under_test& full_layout_image() {
    static const image_under_test image = load(FULL_LAYOUT_IMAGE);
    return image;
}

// The real decoder, remembering what it found: most damages leave the payload's data as they
// were, and decoding the built image's payload takes a tenth of a second.
xz_block_decoding remembered_decode(const uint8_t* data, size_t size,
                                    const xz_block_filters& filters, uint64_t limit) {
    using key = std::tuple<std::vector<uint8_t>, bool, uint32_t, uint32_t, uint64_t>;
    // Lives as long as the process and drops nothing, so it holds one entry for each distinct
    // payload, filter setting and limit that the tests produce. The access is not locked: callers
    // must stay on one thread.
    static std::map<key, xz_block_decoding> seen;
    // All that the decoder is given goes into the key, the compressed bytes in full. Were the
    // filters or the limit left out, a damage to the block header or to a size would get the
    // result of an earlier, different decode.
    key k{std::vector<uint8_t>(data, data + size), filters.arm_filter, filters.arm_start_offset,
          filters.dictionary_size, limit};
    auto it = seen.find(k);
    if (it == seen.end()) it = seen.emplace(k, decode_xz_block(data, size, filters, limit)).first;
    return it->second;
}

// Takes the bytes by value and moves them on, so the caller's vector stays as it was. A null
// symbols pointer asks for the inspection from the file alone.
inspection inspect(std::vector<uint8_t> bytes, const symbol_table* symbols) {
    return inspect_image(image_bytes(std::move(bytes)), symbols, remembered_decode);
}

// Keeps the order and the repeats of the inspection's findings. A test that compares the result
// with a one-element vector therefore also fails when the right rule is reported twice.
std::vector<std::string> broken_rules(std::vector<uint8_t> bytes, const symbol_table* symbols) {
    std::vector<std::string> rules;
    for (const auto& f : inspect(std::move(bytes), symbols).broken)
        rules.push_back(f.rule);
    return rules;
}

// Where the parts of an image lie, from the link's symbols and the stored words.
struct places {
    // The members are initialised in this order, and the later ones build on the earlier: footer
    // needs size_word, and index needs footer. Reordering the declaration would make them read
    // values not yet set.
    uint32_t table, size_word, stream, footer, index, data;
    // Must be built from an undamaged image, since it trusts the stored words. The link addresses
    // serve directly as file offsets. The stream ends where the size word begins, so its 12-byte
    // footer starts 12 bytes before that word. The index size is stored in words less one: a
    // stored 2 means (2 + 1) * 4 = 12 bytes, so the index begins 12 bytes before the footer.
    explicit places(const image_under_test& image)
        : table(get32(image.bytes, 0x38)), size_word(image.symbols.at("payload_size")),
          stream(image.symbols.at("payload_stream")), footer(size_word - 12),
          index(footer - (get32(image.bytes, footer + 4) + 1) * 4),
          data(image.symbols.at("global_offset_table")) {}
};

// The stream's parts that carry a CRC32, each made to hold again after a change.
void seal_stream_header(std::vector<uint8_t>& b, const places& p) {
    // Covers the two flag bytes that follow the six magic bytes, and stores the CRC32 right after
    // them. The magic is outside the sum.
    seal(b, p.stream + 6, p.stream + 8, p.stream + 8);
}
void seal_block_header(std::vector<uint8_t>& b, const places& p) {
    // The header's first byte gives its size in words less one, the CRC32 included: 0x02 means 12
    // bytes, of which the first 8 are summed and the last 4 hold the sum. The size is read from
    // the changed bytes, so a damage that alters it also moves where the sum goes.
    uint32_t header = p.stream + 12, size = (b[header] + 1) * 4;
    seal(b, header, header + size - 4, header + size - 4);
}
void seal_index(std::vector<uint8_t>& b, const places& p) {
    // The sum runs from the index indicator through its padding; the four bytes just before the
    // footer hold it.
    seal(b, p.index, p.footer - 4, p.footer - 4);
}
void seal_footer(std::vector<uint8_t>& b, const places& p) {
    // Here the CRC32 comes first and the bytes it covers follow: four of backward size and two of
    // flags. The two magic bytes at the end are not covered.
    seal(b, p.footer + 4, p.footer + 10, p.footer);
}

// Adds to the two sizes of the index's one record, each keeping its length.
void change_index_record(std::vector<uint8_t>& b, const places& p, int unpadded, int uncompressed) {
    // Each call moves this position past the number it handled, so the second call lands on the
    // uncompressed size. That is why a delta of 0 is still passed through: it steps over the
    // field.
    size_t at = p.index + 2; // after the indicator and the number of records
    EXPECT_TRUE(add_to_vli(b, at, unpadded)) << "the unpadded size would change its length";
    EXPECT_TRUE(add_to_vli(b, at, uncompressed)) << "the size would change its length";
    // Without a valid CRC32 the index would break xz.index.crc, and the rule about the record
    // itself would go untested.
    seal_index(b, p);
}

using damage_fn = std::function<void(std::vector<uint8_t>&, symbol_table&, const places&)>;

// One change to a copy of an image or of its symbols, and the one rule it has to break. The places
// passed to apply come from the image before the change.
struct damage {
    std::string what;
    std::string rule; // empty: no rule may break
    damage_fn apply;
    bool needs_symbols = false;                           // the file alone cannot show it
    std::function<bool(const places&)> applies = nullptr; // to every image when null
};

// The rule's name doubles as the description in failure messages. The lambda captures by value
// because it outlives this call's parameters.
damage set32(const char* rule, uint32_t at, uint32_t value) {
    return {rule, rule, [=](auto& b, auto&, auto&) { put32(b, at, value); }};
}
// For fields whose good value depends on the image, where a fixed number might happen to be right.
// The sum wraps at 32 bits, so a delta of -0x200 subtracts: 0x600 + 0xFFFFFE00 gives 0x400.
damage add32(const char* rule, uint32_t at, uint32_t delta) {
    return {rule, rule, [=](auto& b, auto&, auto&) { put32(b, at, get32(b, at) + delta); }};
}
// Changes two bytes and leaves the neighbouring half of the word alone, since that half can belong
// to another field with a rule of its own.
damage set16(const char* rule, uint32_t at, uint16_t value) {
    return {rule, rule, [=](auto& b, auto&, auto&) { put16(b, at, value); }};
}
// Toggling a bit changes the byte whatever it held, so no good value has to be known. The position
// is worked out for each image when the damage is applied.
damage flip(const char* what, const char* rule, std::function<uint32_t(const places&)> at) {
    return {what, rule, [=](auto& b, auto&, auto& p) { b[at(p)] ^= 0x01; }};
}
// Changes the symbol and leaves the file as it is, which is why needs_symbols is set: without the
// symbols the image would still be a good one.
damage move_symbol(const char* name, const char* rule, int32_t delta) {
    return {name, rule, [=](auto&, auto& s, auto&) { s.at(name) += delta; }, true};
}

// The list is the same for each image, so a value set here must differ from what both images hold.
// An equal value would change nothing, and the test would fail for want of a broken rule. The
// order has no effect, as each damage starts from fresh copies.
std::vector<damage> damages() {
    std::vector<damage> d = {
        // the boot header and the fill after the section headers
        set32("header.no_ops", 0x0C, 0xE1A00001),
        set32("header.branch", 0x20, 0xEA0003F7),
        set32("header.image_magic", 0x24, 0x016F2819),
        set32("header.image_start", 0x28, 0x8000),
        add32("header.image_end", 0x2C, 0x200),
        set32("header.endian_mark", 0x30, 0x01020304),
        set32("header.table_magic", 0x34, 0x45454546),
        add32("header.table_offset", 0x38, 4),
        set32("header.pe_offset", 0x3C, 0x80),
        set32("header.fill", 0x13C, 0xE1A00000),
        set32("header.fill", 0x800, 1),
        // the PE/COFF header, field by field
        set32("pe.signature", 0x40, 0x00004550 + 0x100),
        set16("pe.Machine", 0x44, 0x01C0),
        set16("pe.NumberOfSections", 0x46, 3),
        set32("pe.TimeDateStamp", 0x48, 1),
        set32("pe.PointerToSymbolTable", 0x4C, 0x100),
        set32("pe.NumberOfSymbols", 0x50, 1),
        set16("pe.SizeOfOptionalHeader", 0x54, 0xE0),
        set16("pe.Characteristics", 0x56, 0x0302),
        set16("pe.Magic", 0x58, 0x020B),
        set16("pe.LinkerVersion", 0x5A, 0x1403),
        add32("pe.SizeOfCode", 0x5C, 0x1000),
        add32("pe.SizeOfInitializedData", 0x60, 0x200),
        set32("pe.SizeOfUninitializedData", 0x64, 0x418),
        add32("pe.AddressOfEntryPoint", 0x68, 2),
        set32("pe.BaseOfCode", 0x6C, 0),
        add32("pe.BaseOfData", 0x70, 0x1000),
        set32("pe.ImageBase", 0x74, 0x10000),
        set32("pe.SectionAlignment", 0x78, 0x200),
        set32("pe.FileAlignment", 0x7C, 0x1000),
        set16("pe.OperatingSystemVersion", 0x80, 1),
        set16("pe.ImageVersion", 0x84, 0),
        set16("pe.SubsystemVersion", 0x8A, 1),
        set32("pe.Win32VersionValue", 0x8C, 1),
        add32("pe.SizeOfImage", 0x90, 0x200),
        set32("pe.SizeOfHeaders", 0x94, 0x400),
        set32("pe.CheckSum", 0x98, 0x1234),
        set16("pe.Subsystem", 0x9C, 11),
        set16("pe.DllCharacteristics", 0x9E, 0x40),
        set32("pe.StackAndHeap", 0xA4, 0x1000),
        set32("pe.LoaderFlags", 0xB0, 1),
        set32("pe.NumberOfRvaAndSizes", 0xB4, 16),
        set32("pe.DataDirectories", 0xB8 + 5 * 8 + 4, 0x10), // base relocations
        // the section headers; each section's virtual address is its file offset
        set32("text.Name", 0xE8, 0x7865742E ^ 0x20000000),
        add32("text.VirtualSize", 0xF0, 0x1000),
        add32("text.VirtualAddress", 0xF4, 0x1000),
        add32("text.SizeOfRawData", 0xF8, -0x200),
        add32("text.PointerToRawData", 0xFC, 0x200),
        set16("text.RelocationsAndLineNumbers", 0x108, 1),
        set32("text.Characteristics", 0x10C, 0xE0000020),
        set32("data.Name", 0x110, 0x7461642E ^ 0x20000000),
        add32("data.VirtualSize", 0x118, -0x200),
        add32("data.VirtualAddress", 0x11C, 0x1000),
        add32("data.SizeOfRawData", 0x120, 0x200),
        add32("data.PointerToRawData", 0x124, -0x200),
        set32("data.RelocationsAndLineNumbers", 0x128, 0x200),
        set32("data.Characteristics", 0x134, 0xC0000080),
        // the extension table, walked from table_offset, and the guard word after it
        {"ext_table.count", "ext_table.count",
         [](auto& b, auto&, auto& p) { put32(b, p.table, 7); }},
        flip("ext_table.tag", "ext_table.tag", [](auto& p) { return p.table + 7; }),
        {"ext_table.size_word_offset", "ext_table.size_word_offset",
         [](auto& b, auto&, auto& p) { put32(b, p.table + 8, p.size_word + 4); }},
        {"any kernel_zero_size", "",
         [](auto& b, auto&, auto& p) { put32(b, p.table + 12, 0x123456); }},
        {"ext_table.run_offset", "ext_table.run_offset",
         [](auto& b, auto&, auto& p) { put32(b, p.table + 16, 0x10000); }},
        {"ext_table.alloc_area_size", "ext_table.alloc_area_size",
         [](auto& b, auto&, auto& p) { put32(b, p.table + 20, 0x8000); }},
        {"ext_table.end", "ext_table.end",
         [](auto& b, auto&, auto& p) { put32(b, p.table + 24, 6); }},
        {"stack_guard_word", "stack_guard_word",
         [](auto& b, auto&, auto& p) { put32(b, p.table + 28, 0); }},
        // the payload: size word, fill, and the stream's container read back from its end
        flip("payload_size", "payload_size", [](auto& p) { return p.size_word; }),
        {"payload.fill", "payload.fill", [](auto& b, auto&, auto& p) { b[p.data - 1] ^= 1; }, false,
         [](auto& p) { return p.size_word + 4 < p.data; }},
        flip("footer magic", "xz.footer.magic", [](auto& p) { return p.size_word - 2; }),
        flip("footer CRC32", "xz.footer.crc", [](auto& p) { return p.footer; }),
        flip("backward size", "xz.footer.crc", [](auto& p) { return p.footer + 4; }),
        flip("footer flags", "xz.footer.crc", [](auto& p) { return p.footer + 9; }),
        flip("index record", "xz.index.crc", [](auto& p) { return p.index + 3; }),
        flip("index CRC32", "xz.index.crc", [](auto& p) { return p.footer - 1; }),
        flip("header magic", "xz.header.magic", [](auto& p) { return p.stream + 1; }),
        flip("header flags", "xz.header.crc", [](auto& p) { return p.stream + 7; }),
        flip("block header", "xz.block.crc", [](auto& p) { return p.stream + 12 + 2; }),
        {"block header size", "xz.block.header",
         [](auto& b, auto&, auto& p) { b[p.stream + 12] = 0; }},
        // the payload's data, decoded
        flip("compressed data", "xz.block.data", [](auto& p) { return p.stream + 100; }),
        flip("the middle of the stream", "xz.block.data",
             [](auto& p) { return (p.stream + p.size_word) / 2; }),
        flip("the block's CRC32", "xz.block.check", [](auto& p) { return p.index - 4; }),
        {"the index's uncompressed size", "xz.index.records",
         [](auto& b, auto&, auto& p) { change_index_record(b, p, 0, 1); }},
        {"the index's uncompressed size and payload_size alike, larger", "payload.decoded_size",
         [](auto& b, auto&, auto& p) {
             // The index and payload_size move together, so they still agree with each other and
             // just the decoded data can contradict them. For a payload of 200000 bytes both then
             // say 200001.
             change_index_record(b, p, 0, 1);
             put32(b, p.size_word, get32(b, p.size_word) + 1);
         }},
        {"the index's uncompressed size and payload_size alike, smaller", "payload.decoded_size",
         [](auto& b, auto&, auto& p) {
             // The opposite case: both sizes say 199999, and the data go on for one byte more.
             change_index_record(b, p, 0, -1);
             put32(b, p.size_word, get32(b, p.size_word) - 1);
         }},
        // one fault of the stream's container, its CRC32 made to hold: its own rule only, not
        // the fields that a reader misled by it would find wrong
        {"the index's unpadded size, larger, which moves where the blocks begin",
         "xz.index.records", [](auto& b, auto&, auto& p) { change_index_record(b, p, 4, 0); }},
        {"the index's unpadded size, smaller, which moves where the blocks begin",
         "xz.index.records", [](auto& b, auto&, auto& p) { change_index_record(b, p, -4, 0); }},
        {"the index's unpadded size ended early", "xz.index.records",
         [](auto& b, auto&, auto& p) {
             // The top bit of a byte says that the number goes on in the next one. Clearing it
             // ends the unpadded size here, and its remaining bytes are then read as the start of
             // the next field.
             b[p.index + 2] &= 0x7F;
             seal_index(b, p);
         }},
        {"the index's uncompressed size ended early", "xz.index.records",
         [](auto& b, auto&, auto& p) {
             size_t at = p.index + 2;
             // Called for its effect on the position, which it moves past the unpadded size; the
             // value is not needed.
             vli(b, at);
             // The size 200000 is stored as C0 9A 0C. With the top bit of C0 cleared the number
             // ends at once and reads as 64, and 9A 0C is left over where nothing but padding may
             // stand.
             b[at] &= 0x7F;
             seal_index(b, p);
         }},
        {"the footer's check none, the header's CRC32", "xz.flags_match",
         [](auto& b, auto&, auto& p) {
             // The second flag byte names the check. The stream header still says CRC32 and both
             // sums are valid, so the disagreement between the two is all that is left to find.
             b[p.footer + 9] = 0x00;
             seal_footer(b, p);
         }},
        {"the header's check CRC64, the footer's CRC32", "xz.flags_match",
         [](auto& b, auto&, auto& p) {
             b[p.stream + 7] = 0x04;
             // Sealed again so that the reader gets past xz.header.crc and compares the flags with
             // the footer's.
             seal_stream_header(b, p);
         }},
        {"block flags that name four filters and a size", "xz.block.filters",
         [](auto& b, auto&, auto& p) {
             // The low two bits hold the number of filters less one, so 3 means four, and 0x80
             // announces an uncompressed size. The bytes behind do not fit that description, yet
             // the rule for filters has to be the single one reported.
             b[p.stream + 13] = 0x83;
             seal_block_header(b, p);
         }},
        // the file's length
        {"cut by a byte", "file.length", [](auto& b, auto&, auto&) { b.pop_back(); }},
        {"cut in the payload", "file.length",
         [](auto& b, auto&, auto& p) { b.resize(p.stream + 64); }},
        {"cut in the extension table", "file.length",
         [](auto& b, auto&, auto& p) { b.resize(p.table + 8); }},
        {"bytes appended", "file.length",
         [](auto& b, auto&, auto&) { b.resize(b.size() + 0x200); }},
        // what only the link's symbols show
        {"entry point moved within the code", "pe.AddressOfEntryPoint",
         [](auto& b, auto&, auto&) { put32(b, 0x68, get32(b, 0x68) + 4); }, true},
        move_symbol("uefi_entry", "pe.AddressOfEntryPoint", 4),
        move_symbol("boot_entry", "elf.boot_entry", 4),
        move_symbol("ext_table", "header.table_offset", 4),
        move_symbol("stack_guard_word", "elf.stack_guard_word", 4),
        move_symbol("payload_size", "ext_table.size_word_offset", 1),
        move_symbol("payload_stream", "payload.start", 4),
        move_symbol("payload_input_end", "elf.payload_input_end", 1),
        move_symbol("image_end", "elf.image_end", 0x200),
        move_symbol("global_offset_table", "elf.global_offset_table", 4),
        move_symbol("bss_start", "elf.bss_start", 4),
        move_symbol("bss_end", "elf.bss_end", 4),
        move_symbol("stack_top", "elf.stack_top", 8),
        {"a layout symbol missing", "elf.symbols",
         [](auto&, auto& s, auto&) { s.erase("stack_top"); }, true},
    };
    return d;
}

// Damages of the global offset table and the decompressor's symbols, for images that have them.
std::vector<damage> got_damages(const image_under_test& image) {
    std::vector<damage> d;
    places p(image);
    // Maps each address the table should contain to the name its rule carries. The order of the
    // words is thus taken from the image, and a new link may arrange them differently without a
    // change here.
    const std::map<uint32_t, std::string> names = [&] {
        std::map<uint32_t, std::string> m;
        for (const char* s : {"alloc_next", "alloc_count", "crc32_lookup", "alloc_end",
                              "halt_with_message", "output_start", "arch_number", "alloc_start"})
            m[image.symbols.at(s)] = s;
        // These two rules are named differently from the symbols that give their addresses, so
        // they cannot go through the loop above.
        m[image.symbols.at("payload_input_end")] = "input_end";
        m[image.symbols.at("payload_stream")] = "stream_start";
        return m;
    }();
    // The rule is looked up by the word the good image holds in the slot. A word that matches none
    // of the addresses above makes names.at throw, which fails the test.
    for (int slot = 0; slot < GOT_WORDS; slot++) {
        // Slots are four bytes wide: slot 3 lies 12 bytes after the start of the table.
        uint32_t at = p.data + 4 * slot;
        std::string rule = "got." + names.at(get32(image.bytes, at));
        d.push_back({format("word %d", slot), rule,
                     [=](auto& b, auto&, auto&) { put32(b, at, 0xDEAD0000); }});
    }
    // The table's word stays while the symbol moves by 4, so the two no longer agree: the mismatch
    // is reported under the word's rule, as when the word itself is overwritten.
    d.push_back(move_symbol("halt_with_message", "got.halt_with_message", 4));
    d.push_back(move_symbol("alloc_count", "elf.alloc_count", 4));
    d.push_back(move_symbol("global_offset_table_end", "elf.global_offset_table_end", -4));
    d.push_back({"the decompressor's symbols missing", "elf.symbols",
                 [](auto&, auto& s, auto&) { s.erase("crc32_lookup"); }, true});
    return d;
}

// Runs each damage by itself, with the symbols and, where the file can show it, without them.
// Comparing the whole list of rules catches a missing report as well as a follow-on report from
// some other rule.
void expect_one_rule_per_damage(const image_under_test& image, const std::vector<damage>& list) {
    // Taken once from the good image, so a damage to the table offset or to the backward size does
    // not shift where later damages are applied.
    places p(image);
    for (const auto& d : list) {
        if (d.applies && !d.applies(p)) continue;
        // Fresh copies for each damage; otherwise the changes would add up and a later entry would
        // see the rules broken by earlier ones.
        std::vector<uint8_t> bytes = image.bytes;
        symbol_table symbols = image.symbols;
        d.apply(bytes, symbols, p);
        std::vector<std::string> wanted;
        // A damage with an empty rule is a change that has to be allowed, so the list of broken
        // rules must then be empty.
        if (!d.rule.empty()) wanted.push_back(d.rule);
        EXPECT_EQ(broken_rules(bytes, &symbols), wanted) << d.what << ", with the link's symbols";
        if (!d.needs_symbols)
            EXPECT_EQ(broken_rules(bytes, nullptr), wanted) << d.what << ", from the file alone";
    }
}

// The two symbols bracket the table, so equal addresses mean that the link put no words there.
bool has_got(const image_under_test& image) {
    return image.symbols.at("global_offset_table_end") != image.symbols.at("global_offset_table");
}

} // namespace

TEST(inspect, good_images_pass) {
    for (const auto* image : {&built_image(), &full_layout_image()}) {
        EXPECT_EQ(broken_rules(image->bytes, &image->symbols), std::vector<std::string>{})
            << image->path;
        EXPECT_EQ(broken_rules(image->bytes, nullptr), std::vector<std::string>{}) << image->path;
    }
}

TEST(inspect, the_full_layout_image_has_what_the_built_one_may_still_lack) {
    inspection result = inspect(full_layout_image().bytes, &full_layout_image().symbols);
    // Refers into result, which therefore has to be a named variable: inspecting inside this
    // expression would leave the reference dangling.
    const auto& l = result.layout;
    EXPECT_TRUE(l.got_present);
    // 1048 is 0x418, the .bss term of the sum below. That sum is 0x11618, and the next multiple of
    // 0x200 is 0x11800.
    EXPECT_EQ(l.bss_size, 1048u);
    EXPECT_EQ(l.data_raw_size, 0x200u);
    EXPECT_EQ(l.data_virtual_size,
              0x11800u); // 0x200 + .bss 0x418 + stack 0x1000 + area 0x10000, rounded up
    EXPECT_EQ(l.kernel_zero_size, 4660u);
    EXPECT_EQ(l.payload_size, 200000u);
}

// A kernel that, with its zero-initialised end, does not fit the UEFI stub's reservation from
// the run address (32 MiB - 0x5000 bytes) can start only from a boot loader: a note, no rule.
TEST(inspect, a_kernel_past_the_uefi_reservation_is_noted_not_broken) {
    const auto& image = full_layout_image();
    places p(image);
    // 32 MiB is 0x2000000, and less 0x5000 it is 0x1FFB000. The size word gives the kernel's
    // unpacked size, which takes its share of that room before the zero-initialised end does.
    const uint32_t room = 0x1FFB000, kernel = get32(image.bytes, p.size_word);
    // The second case fills the room exactly and the third exceeds it by one byte. The last would
    // fool a 32-bit sum: 0xFFFFFFFF plus 200000 wraps to 199999, which looks like a small kernel.
    const std::pair<uint32_t, bool> cases[] = {
        {0, false}, {room - kernel, false}, {room - kernel + 1, true}, {0xFFFFFFFF, true}};
    for (auto [zero_size, noted] : cases) {
        std::vector<uint8_t> bytes = image.bytes;
        // This word of the table may hold any value without breaking a rule, so changing it can
        // bring out the note alone.
        put32(bytes, p.table + 12, zero_size);
        inspection r = inspect(bytes, &image.symbols);
        std::vector<std::string> notes;
        for (const auto& n : r.notes)
            notes.push_back(n.rule);
        EXPECT_EQ(notes,
                  noted ? std::vector<std::string>{"uefi.kernel_room"} : std::vector<std::string>{})
            << zero_size;
        EXPECT_EQ(r.broken.size(), 0u) << zero_size;
    }
}

TEST(inspect, each_damage_breaks_exactly_its_rule) {
    for (const auto* image : {&built_image(), &full_layout_image()}) {
        SCOPED_TRACE(image->path);
        expect_one_rule_per_damage(*image, damages());
        // An image without the table has no words to name, and got_damages would fail on its
        // look-ups, so it is not called for one.
        if (has_got(*image)) expect_one_rule_per_damage(*image, got_damages(*image));
    }
}

// The entry road's cache-deferral distance, which only the link's symbols locate.
TEST(inspect, a_cache_deferral_distance_off_by_a_word_or_a_page_breaks_its_rule) {
    const auto& image = built_image();
    uint32_t at = image.symbols.at("entry_cache_defer_distance");
    for (int32_t delta : {8, -8, 0x1000}) {
        // Starts from the good bytes again, so the deltas do not add up. A negative delta wraps in
        // the unsigned sum and so subtracts.
        std::vector<uint8_t> bytes = image.bytes;
        put32(bytes, at, get32(bytes, at) + delta);
        EXPECT_EQ(broken_rules(bytes, &image.symbols),
                  std::vector<std::string>{"entry.cache_defer_distance"})
            << delta;
    }
}

// Every byte that a rule covers matters: flipping any bit of it is found.
TEST(inspect, every_checked_byte_is_checked) {
    const auto& image = full_layout_image();
    places p(image);
    // Half-open ranges. The gap from table + 12 to table + 16 is kernel_zero_size, where each
    // value is allowed and a flip would rightly go unnoticed. The compressed data are left out
    // too; other tests damage them.
    std::vector<std::pair<uint32_t, uint32_t>> ranges = {
        {0, 0x1000},                      // headers and fill
        {p.table, p.table + 12},          // count, tag, size_word_offset
        {p.table + 16, p.table + 32},     // run_offset, alloc_area_size, end, stack_guard_word
        {p.stream, p.stream + 12 + 12},   // stream header, block header
        {p.index, p.data},                // index, footer, payload_size, fill
        {p.data, p.data + 4 * GOT_WORDS}, // global offset table
    };
    // One copy serves the whole run, as each flip is undone before the next.
    std::vector<uint8_t> bytes = image.bytes;
    for (auto [begin, end] : ranges)
        for (uint32_t at = begin; at < end; at++)
            for (uint8_t bit : {0x01, 0x80}) {
                // Tries the lowest and the highest bit of the byte, one at a time.
                bytes[at] ^= bit;
                EXPECT_FALSE(broken_rules(bytes, &image.symbols).empty())
                    << format("bit %02x at 0x%x", bit, at);
                // The same XOR restores the byte. Without it the image would stay broken, and all
                // later bytes would seem to be checked even if no rule looked at them.
                bytes[at] ^= bit;
            }
}

// Files that are no image at all break rules, and are read within their bounds.
TEST(inspect, files_of_zeros_or_noise_break_rules) {
    std::vector<uint8_t> zeros(0x20000), noise(0x20000);
    // A fixed seed makes the noise the same in each run, so a failure can be repeated. The product
    // wraps at 32 bits, as unsigned arithmetic may, and the byte is taken from bits 16 to 23
    // because the low bits of such a generator repeat after few steps.
    uint32_t x = 1;
    for (auto& byte : noise)
        byte = uint8_t((x = x * 1103515245 + 12345) >> 16);
    EXPECT_FALSE(broken_rules(zeros, nullptr).empty());
    EXPECT_FALSE(broken_rules(noise, nullptr).empty());
    // The symbols belong to another file, so the inspector also has to cope with offsets that mean
    // nothing in this one.
    EXPECT_FALSE(broken_rules(noise, &full_layout_image().symbols).empty());
}

// Cut anywhere after the headers, an image breaks only the file's length;
// nothing is read beyond the end (the sanitizer would stop the test).
TEST(inspect, a_cut_anywhere_names_only_the_length) {
    const auto& image = full_layout_image();
    // Starts at 0x1000, the shortest length the inspector takes; the command's test shows that
    // 0xFFF is refused. The step of 97 is odd, so the cuts fall at all alignments within a word.
    for (uint32_t length = 0x1000; length < image.bytes.size(); length += 97) {
        // A vector of just this length, not a shorter view of the full image: the sanitizer can
        // notice a read past the cut only if the memory ends there.
        std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + length);
        std::vector<std::string> wanted = {"file.length"};
        EXPECT_EQ(broken_rules(bytes, &image.symbols), wanted) << length;
        EXPECT_EQ(broken_rules(bytes, nullptr), wanted) << length;
    }
}

// --- the command ---

struct run_result {
    int status;
    std::string output;
};

// Runs the real program through the shell, so the tests see its exit code and its printed text as
// a user would.
run_result run_inspector(const std::filesystem::path& image) {
    // The quotes keep a path with spaces in one piece, and 2>&1 joins the error messages to the
    // normal output so that tests can search both.
    std::string command = std::string(INSPECT_IMAGE) + " '" + image.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    run_result r{-1, ""};
    char buffer[4096];
    // Reads until the program closes its end. Closing the pipe earlier could kill a program that
    // is still writing, and its exit code would be lost.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        r.output.append(buffer, n);
    int status = pclose(pipe);
    // pclose returns a wait status, not the exit code itself: on Linux an exit with 2 arrives as
    // 0x200. A program ended by a signal has no exit code and is given -1, which matches none of
    // the codes the tests expect.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Gives the command's tests an empty directory in which they place images, and at times an ELF
// file beside them, under names of their choice.
class inspect_command : public ::testing::Test {
  protected:
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "inspect_command";
    void SetUp() override {
        // Files of an earlier test or run must go: a leftover ELF file next to an image would
        // change how the inspector reads that image.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, destroyed at the end of this statement. The file is thus
        // flushed and closed before the path is returned and the inspector opens it.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return dir / name;
    }
};

TEST_F(inspect_command, a_good_image_prints_its_summary_and_exits_0) {
    auto r = run_inspector(built_image().path);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("link addresses from"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("result: every rule holds\n"), std::string::npos) << r.output;

    // The copy has the same bytes but no ELF file beside it, so the inspector has no symbols to
    // use and must say so.
    auto alone = run_inspector(write("alone.img", built_image().bytes));
    EXPECT_EQ(alone.status, 0) << alone.output;
    EXPECT_NE(alone.output.find("the file alone"), std::string::npos) << alone.output;
}

TEST_F(inspect_command, a_kernel_past_the_uefi_reservation_is_a_note_and_exits_0) {
    const auto& image = full_layout_image();
    places p(image);
    std::vector<uint8_t> bytes = image.bytes;
    // Makes the kernel and its zeroed end together one byte larger than the room, 0x1ffb001, which
    // is the sum the note has to print.
    put32(bytes, p.table + 12, 0x1FFB000 - get32(bytes, p.size_word) + 1);
    auto r = run_inspector(write("large.img", bytes));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nnote: uefi.kernel_room: the kernel needs 0x1ffb001 bytes"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("this image can start only from a boot loader\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("result: every rule holds\n"), std::string::npos) << r.output;
}

TEST_F(inspect_command, a_damaged_image_names_each_broken_rule_and_exits_1) {
    std::vector<uint8_t> bytes = built_image().bytes;
    put32(bytes, 0x90, get32(bytes, 0x90) + 0x200);
    put32(bytes, 0x24, 0);
    // Built from the shared image and not from the changed copy, whose header is already damaged.
    places p(built_image());
    bytes[(p.stream + p.size_word) / 2] ^= 0x01;
    auto r = run_inspector(write("damaged.img", bytes));
    EXPECT_EQ(r.status, 1) << r.output;
    // The line break at the start of the searched text makes sure that the message begins a line
    // of its own.
    EXPECT_NE(r.output.find("\nbroken: header.image_magic: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nbroken: pe.SizeOfImage: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nbroken: xz.block.data: "), std::string::npos) << r.output;
    // Three independent changes, three reports: the count shows that none of them drags a further
    // rule along.
    EXPECT_NE(r.output.find("result: 3 broken\n"), std::string::npos) << r.output;
}

TEST_F(inspect_command, what_cannot_be_read_exits_2) {
    EXPECT_EQ(run_inspector(dir / "missing.img").status, 2);
    // One byte short of the 0x1000 bytes of headers and fill, the longest file that still counts
    // as too short.
    std::vector<uint8_t> headers_only(built_image().bytes.begin(),
                                      built_image().bytes.begin() + 0xFFF);
    auto short_file = run_inspector(write("short.img", headers_only));
    EXPECT_EQ(short_file.status, 2);
    EXPECT_NE(short_file.output.find("too short"), std::string::npos) << short_file.output;
    write("bad_elf.img", built_image().bytes);
    // An ELF file that is present but unreadable is an error. The inspector must not fall back to
    // the image alone, although the image here is a good one.
    write("bad_elf.elf", {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    EXPECT_EQ(run_inspector(dir / "bad_elf.img").status, 2);
}
