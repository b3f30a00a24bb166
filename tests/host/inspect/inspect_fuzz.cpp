// Any bytes as an image, from the file alone and with the stand-in image's
// symbols: the inspector reads nothing outside the file and never crashes.
#include "tools/inspect/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const symbol_table symbols = [] {
        symbol_table s;
        std::string error;
        read_elf_symbols(FULL_LAYOUT_ELF, s, error);
        return s;
    }();
    if (size < HEADERS_BYTES) return 0;
    image_bytes file(std::vector<uint8_t>(data, data + size));
    inspect_image(file, nullptr);
    inspect_image(file, &symbols);
    return 0;
}
