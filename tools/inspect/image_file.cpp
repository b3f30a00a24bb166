/*
 * Loads a file into memory and decodes its headers from little-endian bytes. The multi-byte
 * readers, and through them both header readers, go through image_bytes::at(), the single place
 * where bounds are enforced. Failures to read a file come back as text in error, but a read
 * outside the loaded bytes ends the program, so callers must check sizes first.
 */
#include "tools/inspect/image_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Longer results are cut to 511 characters, which can shorten a message that holds a very long
    // path.
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

const uint8_t* image_bytes::at(uint64_t offset, uint64_t length) const {
    // holds() compares the length with what is left after offset instead of adding the two, so
    // huge values cannot wrap round and pass.
    if (!holds(offset, length)) {
        std::fprintf(stderr, "inspect-image: internal error: read of %llu bytes at 0x%llx\n",
                     (unsigned long long)length, (unsigned long long)offset);
        std::abort();
    }
    return bytes_.data() + offset;
}

uint16_t image_bytes::le16(uint64_t offset) const {
    const uint8_t* p = at(offset, 2);
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t image_bytes::le32(uint64_t offset) const {
    const uint8_t* p = at(offset, 4);
    // Each byte is widened before its shift; a plain uint8_t would become a signed int, and a top
    // byte of 0x80 or more would be shifted into the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool image_bytes::all_zero(uint64_t offset, uint64_t length) const {
    // One check covers the whole range, so the loop can read directly. A length of zero gives
    // true.
    const uint8_t* p = at(offset, length);
    for (uint64_t i = 0; i < length; i++)
        if (p[i] != 0) return false;
    return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = format("cannot open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = format("cannot read %s", path.c_str());
        return false;
    }
    // Keeps image_bytes::size(), which narrows to 32 bits, exact. On this failure bytes already
    // holds the file's content.
    if (bytes.size() > UINT32_MAX) {
        error = format("%s is larger than a 32-bit image can be", path.c_str());
        return false;
    }
    return true;
}

// The words fill 0x00 to 0x3F without a gap, so the last one ends where the PE signature starts.
boot_header read_boot_header(const image_bytes& file) {
    boot_header h;
    for (int i = 0; i < 8; i++)
        h.no_ops[i] = file.le32(4 * i);
    h.branch = file.le32(0x20);
    h.image_magic = file.le32(0x24);
    h.image_start = file.le32(0x28);
    h.image_end = file.le32(0x2C);
    h.endian_mark = file.le32(0x30);
    h.table_magic = file.le32(0x34);
    h.table_offset = file.le32(0x38);
    h.pe_offset = file.le32(0x3C);
    return h;
}

static section_header read_section_header(const image_bytes& file, uint32_t at) {
    section_header s;
    // The name is copied as 8 raw bytes; one that uses all 8 has no terminator, so it must not be
    // handled as a C string.
    std::memcpy(s.name, file.at(at, 8), 8);
    s.virtual_size = file.le32(at + 8);
    s.virtual_address = file.le32(at + 12);
    s.size_of_raw_data = file.le32(at + 16);
    s.pointer_to_raw_data = file.le32(at + 20);
    s.pointer_to_relocations = file.le32(at + 24);
    s.pointer_to_linenumbers = file.le32(at + 28);
    s.number_of_relocations = file.le16(at + 32);
    s.number_of_linenumbers = file.le16(at + 34);
    s.characteristics = file.le32(at + 36);
    return s;
}

// The furthest read ends at 0x138, well within HEADERS_BYTES. On a shorter file at() would abort,
// so the size has to be checked before the call.
pe_header read_pe_header(const image_bytes& file) {
    pe_header p;
    std::memcpy(p.signature, file.at(0x40, 4), 4);
    p.machine = file.le16(0x44);
    p.number_of_sections = file.le16(0x46);
    p.time_date_stamp = file.le32(0x48);
    p.pointer_to_symbol_table = file.le32(0x4C);
    p.number_of_symbols = file.le32(0x50);
    p.size_of_optional_header = file.le16(0x54);
    p.characteristics = file.le16(0x56);
    p.magic = file.le16(0x58);
    p.major_linker_version = file.u8(0x5A);
    p.minor_linker_version = file.u8(0x5B);
    p.size_of_code = file.le32(0x5C);
    p.size_of_initialized_data = file.le32(0x60);
    p.size_of_uninitialized_data = file.le32(0x64);
    p.address_of_entry_point = file.le32(0x68);
    p.base_of_code = file.le32(0x6C);
    p.base_of_data = file.le32(0x70);
    p.image_base = file.le32(0x74);
    p.section_alignment = file.le32(0x78);
    p.file_alignment = file.le32(0x7C);
    // Each version is a major and minor pair of 16-bit values: os_version comes from 0x80 and
    // 0x82, image_version from 0x84 and 0x86.
    for (int i = 0; i < 2; i++) {
        p.os_version[i] = file.le16(0x80 + 2 * i);
        p.image_version[i] = file.le16(0x84 + 2 * i);
        p.subsystem_version[i] = file.le16(0x88 + 2 * i);
    }
    p.win32_version_value = file.le32(0x8C);
    p.size_of_image = file.le32(0x90);
    p.size_of_headers = file.le32(0x94);
    p.checksum = file.le32(0x98);
    p.subsystem = file.le16(0x9C);
    p.dll_characteristics = file.le16(0x9E);
    for (int i = 0; i < 4; i++)
        p.stack_and_heap[i] = file.le32(0xA0 + 4 * i);
    p.loader_flags = file.le32(0xB0);
    p.number_of_rva_and_sizes = file.le32(0xB4);
    // Each directory is two words, an address and a size, kept flat: entry n is at 2n and 2n + 1.
    // The 12 words run from 0xB8 to 0xE7, right up to the first section header.
    for (int i = 0; i < 2 * DATA_DIRECTORY_COUNT; i++)
        p.data_directories[i] = file.le32(0xB8 + 4 * i);
    // A section header takes 40 (0x28) bytes, which puts the second at 0xE8 + 0x28 = 0x110.
    p.text = read_section_header(file, 0xE8);
    p.data = read_section_header(file, 0x110);
    return p;
}
