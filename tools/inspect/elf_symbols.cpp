/*
 * Loads the names and addresses of an ELF file's symbols into a map. The path runs from the file
 * header to the section headers, then to the first symbol table and the string table it links to.
 * Each of these ranges is tested with holds() before it is read, since image_bytes aborts the
 * program on a read outside the file.
 */
#include "tools/inspect/elf_symbols.h"

#include "tools/inspect/image_file.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint16_t EM_ARM = 40;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SECTION_HEADER_BYTES = 40;
constexpr uint32_t SYMBOL_BYTES = 16;
constexpr uint8_t STB_LOCAL = 0, STT_SECTION = 3, STT_FILE = 4;

bool is_arm_elf32(const image_bytes& elf) {
    static const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little endian */};
    // The 52 bytes are the whole ELF32 file header, so this one test also covers the later reads
    // at 32, 46 and 48.
    return elf.holds(0, 52) && std::memcmp(elf.at(0, sizeof ident), ident, sizeof ident) == 0 &&
           elf.le16(18) == EM_ARM;
}

// The zero-terminated name at `offset` in a string table [base, base + size), or "" when damaged.
std::string name_at(const image_bytes& elf, uint32_t base, uint32_t size, uint32_t offset) {
    if (offset >= size) return "";
    const char* start = reinterpret_cast<const char*>(elf.at(base + offset, size - offset));
    // The search stops at the table's end, so a last name without its terminator gives "" and the
    // symbol is skipped.
    const void* end = std::memchr(start, 0, size - offset);
    return end ? std::string(start, static_cast<const char*>(end)) : "";
}

} // namespace

std::string elf_path_for(const std::string& image_path) {
    const std::string ext = ".img";
    // The strict comparison means a path that is just ".img" becomes ".img.elf" and not a bare
    // ".elf".
    if (image_path.size() > ext.size() &&
        image_path.compare(image_path.size() - ext.size(), ext.size(), ext) == 0)
        return image_path.substr(0, image_path.size() - ext.size()) + ".elf";
    return image_path + ".elf";
}

bool read_elf_symbols(const std::string& path, symbol_table& symbols, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    image_bytes elf(std::move(bytes));
    if (!is_arm_elf32(elf)) {
        error = format("%s is not a 32-bit little-endian ARM ELF file", path.c_str());
        return false;
    }
    uint32_t shoff = elf.le32(32), shnum = elf.le16(48);
    // The entry size must match exactly, because section() steps through the headers by this
    // constant.
    if (elf.le16(46) != SECTION_HEADER_BYTES ||
        !elf.holds(shoff, uint64_t(shnum) * SECTION_HEADER_BYTES)) {
        error = format("%s: section headers outside the file", path.c_str());
        return false;
    }
    auto section = [&](uint32_t i, uint32_t field) {
        return elf.le32(shoff + i * SECTION_HEADER_BYTES + field);
    };
    for (uint32_t i = 0; i < shnum; i++) {
        if (section(i, 4) != SHT_SYMTAB) continue;
        uint32_t table = section(i, 16), table_size = section(i, 20),
                 strings_index = section(i, 24);
        // Leaving the loop leads to the shared error after it; later symbol tables are not tried.
        if (strings_index >= shnum || !elf.holds(table, table_size)) break;
        uint32_t strings = section(strings_index, 16), strings_size = section(strings_index, 20);
        if (!elf.holds(strings, strings_size)) break;
        // A partial entry at the end is ignored: a table of 40 bytes gives two symbols and leaves
        // 8 bytes unread.
        for (uint32_t s = table; s + SYMBOL_BYTES <= table + table_size; s += SYMBOL_BYTES) {
            uint8_t info = elf.u8(s + 12), type = info & 0xF, bind = info >> 4;
            std::string name = name_at(elf, strings, strings_size, elf.le32(s));
            if (name.empty() || name[0] == '$' || type == STT_SECTION || type == STT_FILE) continue;
            // A local never replaces a name already in the map, while any other binding overwrites
            // it, so a global wins whichever comes first. Among locals of one name the first
            // stays.
            if (bind == STB_LOCAL && symbols.count(name)) continue;
            symbols[name] = elf.le32(s + 4);
        }
        return true;
    }
    error = format("%s has no readable symbol table", path.c_str());
    return false;
}
