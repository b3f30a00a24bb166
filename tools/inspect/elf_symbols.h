// The symbol table of the ELF file that the link writes beside the image: the
// link addresses that the image file alone does not show.
#pragma once

#include <cstdint>
#include <map>
#include <string>

using symbol_table = std::map<std::string, uint32_t>;

// The ELF beside an image: IMAGE with .img replaced by .elf, or with .elf
// appended when it has no .img extension (the names tools/build-image writes).
std::string elf_path_for(const std::string& image_path);

// Reads the named symbols of a 32-bit little-endian ARM ELF file (mapping
// symbols such as $a and $d, file and section symbols left out; a global
// symbol wins over a local one of the same name). False with `error` set when
// the file is not such an ELF or its symbol table is damaged.
bool read_elf_symbols(const std::string& path, symbol_table& symbols, std::string& error);
