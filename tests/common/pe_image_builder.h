#pragma once
// A small Windows image made byte by byte for the tests: the headers of a PE32 or PE32+ file of
// a chosen machine, marked a DLL or a program, with one section that holds an export table of
// the given names. Enough for a reader of headers; not meant to be run. No Windows header.
#include <cstdint>
#include <string>
#include <vector>

namespace orvantelle::test {

struct PeImageLayout {
    uint16_t machine = 0x014c;   // x86
    bool wide = false;           // PE32+ (a 64-bit image)
    bool dll = true;
    std::vector<std::string> exports;
};

namespace pe_image_builder_detail {
inline void put16(std::string& b, size_t at, uint32_t v)
{
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}
}

inline std::string peImage(const PeImageLayout& layout)
{
    using namespace pe_image_builder_detail;
    constexpr uint32_t kPeAt = 0x80;
    constexpr uint32_t kFileAlignment = 0x200;
    constexpr uint32_t kSectionRva = 0x1000;
    const uint32_t optionalSize = layout.wide ? 240 : 224;
    const uint32_t optionalAt = kPeAt + 24;
    const uint32_t sectionTableAt = optionalAt + optionalSize;

    // The section: the export directory, then its tables, then the texts.
    const uint32_t n = static_cast<uint32_t>(layout.exports.size());
    std::string section(40, '\0');
    const uint32_t functionsAt = 40;
    const uint32_t namesAt = functionsAt + 4 * n;
    const uint32_t ordinalsAt = namesAt + 4 * n;
    uint32_t textAt = ordinalsAt + 2 * n;
    section.resize(textAt, '\0');
    const std::string dllName = "built.dll";
    section += dllName + '\0';
    put32(section, 12, kSectionRva + textAt);   // the DLL's name
    textAt += static_cast<uint32_t>(dllName.size() + 1);
    put32(section, 16, 1);   // ordinal base
    put32(section, 20, n);
    put32(section, 24, n);
    put32(section, 28, kSectionRva + functionsAt);
    put32(section, 32, kSectionRva + namesAt);
    put32(section, 36, kSectionRva + ordinalsAt);
    for (uint32_t i = 0; i < n; ++i) {
        put32(section, functionsAt + 4 * i, kSectionRva);
        put32(section, namesAt + 4 * i, kSectionRva + textAt);
        put16(section, ordinalsAt + 2 * i, i);
        section += layout.exports[i] + '\0';
        textAt += static_cast<uint32_t>(layout.exports[i].size() + 1);
    }
    const uint32_t rawSize =
        (static_cast<uint32_t>(section.size()) + kFileAlignment - 1) / kFileAlignment * kFileAlignment;

    std::string b(kFileAlignment, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3c, kPeAt);
    b.replace(kPeAt, 4, std::string("PE\0\0", 4));
    put16(b, kPeAt + 4, layout.machine);
    put16(b, kPeAt + 6, 1);   // one section
    put16(b, kPeAt + 20, optionalSize);
    uint32_t characteristics = 0x0002;   // executable image
    if (layout.dll)
        characteristics |= 0x2000;
    if (!layout.wide)
        characteristics |= 0x0100;   // 32-bit words
    put16(b, kPeAt + 22, characteristics);
    put16(b, optionalAt, layout.wide ? 0x20b : 0x10b);
    put32(b, optionalAt + 32, 0x1000);           // section alignment
    put32(b, optionalAt + 36, kFileAlignment);   // file alignment
    put32(b, optionalAt + 56, 0x2000);           // size of the image
    put32(b, optionalAt + 60, kFileAlignment);   // size of the headers
    put16(b, optionalAt + 68, 3);                // console subsystem
    const uint32_t directoriesAt = optionalAt + (layout.wide ? 112 : 96);
    put32(b, directoriesAt - 4, 16);   // the number of directories
    if (n > 0) {
        put32(b, directoriesAt, kSectionRva);
        put32(b, directoriesAt + 4, static_cast<uint32_t>(section.size()));
    }
    b.replace(sectionTableAt, 6, ".edata");
    put32(b, sectionTableAt + 8, static_cast<uint32_t>(section.size()));
    put32(b, sectionTableAt + 12, kSectionRva);
    put32(b, sectionTableAt + 16, rawSize);
    put32(b, sectionTableAt + 20, kFileAlignment);
    put32(b, sectionTableAt + 36, 0x40000040);   // initialised data, readable
    section.resize(rawSize, '\0');
    return b + section;
}
}   // namespace orvantelle::test
