// The bytes of an image file and the two fixed structures at its start: the
// 64-byte boot header and the PE32 header that follows it at 0x40. Fields are
// read at their fixed offsets, whatever the header's own pointers say, so a
// damaged pointer shows as that one broken word and not as a damaged header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One rule that an image breaks: a stable name and what was found.
struct finding {
    std::string rule;
    std::string detail;
};

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

class image_bytes {
  public:
    explicit image_bytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    uint32_t size() const { return uint32_t(bytes_.size()); }
    // Whether [offset, offset + length) lies inside the file.
    bool holds(uint64_t offset, uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // Readers of little-endian values; reading outside the file is a bug of the
    // caller (which must test holds() first) and stops the program.
    const uint8_t* at(uint64_t offset, uint64_t length) const;
    uint8_t u8(uint64_t offset) const { return *at(offset, 1); }
    uint16_t le16(uint64_t offset) const;
    uint32_t le32(uint64_t offset) const;
    // Whether every byte of [offset, offset + length) is zero (the range must lie in the file).
    bool all_zero(uint64_t offset, uint64_t length) const;

  private:
    std::vector<uint8_t> bytes_;
};

// Reads a whole file; false with `error` set when it cannot.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// The 4 KiB of headers and fill at the start of every image: files shorter
// than this cannot be inspected at all.
constexpr uint32_t HEADERS_BYTES = 0x1000;

struct boot_header {
    uint32_t no_ops[8];
    uint32_t branch;
    uint32_t image_magic;
    uint32_t image_start;
    uint32_t image_end;
    uint32_t endian_mark;
    uint32_t table_magic;
    uint32_t table_offset;
    uint32_t pe_offset;
};

struct section_header {
    uint8_t name[8];
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t size_of_raw_data;
    uint32_t pointer_to_raw_data;
    uint32_t pointer_to_relocations;
    uint32_t pointer_to_linenumbers;
    uint16_t number_of_relocations;
    uint16_t number_of_linenumbers;
    uint32_t characteristics;
};

constexpr uint32_t PE_OFFSET = 0x40;
constexpr int DATA_DIRECTORY_COUNT = 6;

struct pe_header {
    uint8_t signature[4];
    // file header
    uint16_t machine;
    uint16_t number_of_sections;
    uint32_t time_date_stamp;
    uint32_t pointer_to_symbol_table;
    uint32_t number_of_symbols;
    uint16_t size_of_optional_header;
    uint16_t characteristics;
    // optional header (PE32)
    uint16_t magic;
    uint8_t major_linker_version;
    uint8_t minor_linker_version;
    uint32_t size_of_code;
    uint32_t size_of_initialized_data;
    uint32_t size_of_uninitialized_data;
    uint32_t address_of_entry_point;
    uint32_t base_of_code;
    uint32_t base_of_data;
    uint32_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint16_t os_version[2];
    uint16_t image_version[2];
    uint16_t subsystem_version[2];
    uint32_t win32_version_value;
    uint32_t size_of_image;
    uint32_t size_of_headers;
    uint32_t checksum;
    uint16_t subsystem;
    uint16_t dll_characteristics;
    uint32_t stack_and_heap[4];
    uint32_t loader_flags;
    uint32_t number_of_rva_and_sizes;
    uint32_t data_directories[2 * DATA_DIRECTORY_COUNT];
    section_header text;
    section_header data;
};

// Both need a file of at least HEADERS_BYTES.
boot_header read_boot_header(const image_bytes& file);
pe_header read_pe_header(const image_bytes& file);
