// Writes the first corpus of efi_options_fuzz into the folder named on the command line: inputs
// that reach each option, each quoting rule of the splitter, the long-line cut, the value
// parsers' forms and the console's chunk and message limits, so that a short run starts from
// every rule rather than having to find the words first.
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Byte 0: the mode (0 load options, 1 command line, 2 value parsers, 3 console) and bit 2 for
// a failing pool allocation; byte 1: the mode's settings.
std::string seed(int mode, uint8_t settings, const std::string& text) {
    return std::string{static_cast<char>(mode), static_cast<char>(settings)} + text;
}

std::string utf16(const std::u16string& units) {
    std::string bytes;
    for (char16_t u : units)
        bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    return bytes;
}

// A line of words that reaches past 1024 bytes, with quoted white space near the cut.
std::u16string long_line(char16_t filler, size_t before_quote) {
    std::u16string line;
    while (line.size() < before_quote)
        line += std::u16string(40, filler) + u" ";
    return line + u"\"quoted words here\"" + std::u16string(60, filler) + u" tail";
}

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    const uint8_t settings[] = {0x00, 0x3F, 0x40, 0x9A, 0xC5};
    const char* const command_lines[] = {
        "efi=novamap",
        "efi=nochunk,novamap,debug",
        "efi=disable_early_pci_dma efi=debug",
        "efi=no_disable_early_pci_dma,disable_early_pci_dma",
        "efi= efi video",
        "efi=novamap2,xnovamap,a,,nochunk,",
        "nokaslr=0 quiet noinitrd=yes",
        "-- quiet",
        "--=x quiet efi=debug",
        "\"efi=novamap,debug\" \"nokaslr\"",
        "efi=\"novamap,debug\" efi=\"novamap debug\"",
        "efi=\"novamap video",
        "a=\"b c\" d a=b=c \"x=\" a\"b c\"=d e \"",
        "quiet\xA0noinitrd a\xC2\xA0\x62 a\t\r\n\v\fb",
        "video=efifb:1024x768-32,mode=0x1f,auto video=efifb:800x600-bgr,list video=vesafb:list",
        ("video=efifb:mode=08,1024X768,1024x768-rgb32,x768,0x600 video=efifb:mode=,800x600,,"
         "1024x768-264,autox,lists,1024x,1024x768-,mode=3x,mode=4294967297"),
        "video=\"efifb:1920x1080-rgb\" video=efifb video=efifb:",
        "video=efifb:mode=0x1f",
        "video=efifb:mode=010,mode=08",
    };
    for (size_t i = 0; i < std::size(command_lines); ++i)
        out.push_back(seed(1, settings[i % std::size(settings)], command_lines[i]));
    out.push_back(seed(1 | 4, 0x15, "quiet nokaslr efi=novamap"));
    out.push_back(seed(1, 0x00, std::string(1017, 'x') + " quiet efi=novamap"));
    out.push_back(seed(1, 0x00, std::string(1018, 'x') + " quiet"));

    const std::u16string load_options[] = {
        u"quiet efi=novamap video=efifb:list",
        std::u16string(u"quiet\0more", 10),
        u"quiet\nmore\rtext",
        {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xDE00, u'x', 0xD83D, u'y', 0xD800},
        {0xD800, 0x0000},
        long_line(u'a', 960),
        long_line(0x00E9, 480),
        long_line(0x20AC, 300),
        long_line(0xD83D, 200),
        std::u16string(1100, u'w'),
        std::u16string(1021, u'v') + u" " + std::u16string(1, 0x20AC) + u"tail",
    };
    for (const std::u16string& units : load_options)
        out.push_back(seed(0, 0, utf16(units)));
    out.push_back(seed(0 | 4, 0, utf16(long_line(u'a', 1000))));
    out.push_back(seed(0, 1, utf16(u"not read")));

    struct {
        uint8_t settings;
        const char* text;
    } values[] = {
        {10, "1-3,5"},    {3, "0x10,7"},     {0x80 | 4, "010"},
        {5, "-7-"},       {0x40 | 4, "-"},   {3, "1,2,3"},
        {6, "5-2"},       {10, "4-4,9"},     {10, "1-3-5"},
        {3, "2-4"},       {4, "1-100"},      {10, "1,,2"},
        {1, "7"},         {0, "1-3,5"},      {0, "-2147483648-2147483647"},
        {6, "64K"},       {7, "2m"},         {8, "1G"},
        {9, "0x10M"},     {11, "5X"},        {12, "1e"},
        {2, "0x1E"},      {0x40 | 3, "08K"}, {4, "17179869184G"},
        {5, "3t,4P,0xg"}, {3, ""},
    };
    for (const auto& v : values)
        out.push_back(seed(2, v.settings, v.text));

    // Console settings: the log level (bits 0-2 index 7, 4, 10, 0, -1, 3, 6, 8), the start of
    // the message (bits 3-6), the text as the message's own (bit 7) or as its argument.
    const std::string letters254(254, 'm');
    struct {
        uint8_t settings;
        std::string text;
    } console[] = {
        {5 << 3, "a\nb\r\nc"},
        {5 << 3, ""},
        {0x80 | 5 << 3, ""},
        {0x80 | 1 << 3, "\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xF4\x90\x80\x80"},
        {0x80 | 9 << 3, "\xED\xA0\x80 \xC0\x80 \xE0\x80\x80 \xC3x \xC3\xC3\xA9 \x80\xF8\xFF"},
        {9 << 3, std::string(125, 'a')},
        {5 << 3, std::string(126, 'b')},
        {0x80, std::string(127, 'c')},
        {0, std::string(125, 'd') + "\nx"},
        {0x80, std::string(126, 'e') + "\nx"},
        {0, std::string(124, 'f') + "\xF0\x9F\x98\x80" + "g"},
        {5 << 3, letters254 + "\xC3\xA9"},
        {0x80 | 5 << 3, letters254 + "\xC3\xA9"},
        {0, std::string(255, 'h')},
        {0x80, std::string(256, 'i')},
        {1 | 6 << 3, std::string(300, 'j')},
        {0x80 | 2 | 9 << 3, "100% done %s %d"},
        {3 | 4 << 3, "filtered at level 0"},
        {3, "unmarked at level 0"},
        {0x80 | 3 | 1 << 3, "plain at level 0"},
        {4 | 1 << 3, "silenced at -1"},
        {12 << 3, "3 after a lone marker"},
        {0x80 | 12 << 3, "7 after a lone marker"},
        {10 << 3, "not a marker"},
    };
    for (const auto& c : console)
        out.push_back(seed(3, c.settings, c.text));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::string> all = seeds();
    for (size_t i = 0; i < all.size(); ++i) {
        std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(all[i].data(), 1, all[i].size(), f) != all[i].size() ||
            std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
