/*
 * Judges a DLL from its bytes alone. readPeFacts walks from the MS-DOS header over the PE header
 * and the section table to the export names, and stops at the first thing that does not hold.
 * Reader does the raw reads, and fileOffset turns the export table's image addresses into places
 * in the file. entryOffer searches the collected names for one entry.
 */
#include "diagnose/pe_image.h"

#include <cstdio>

namespace orvantelle::diagnose {

namespace {
// More names than any library exports: a count past it is damage, not a table to walk.
constexpr uint32_t kMostExports = 65536;
constexpr size_t kLongestName = 4096;

// Little-endian reads over a view of the bytes, which must outlive the reader. u16 and u32 check
// nothing, so has must have covered their range first; text checks its own bounds.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // The size is compared with what is left after the offset, since offset + size could wrap
    // around for huge values.
    bool has(uint64_t offset, uint64_t size) const { return offset <= bytes_.size() && size <= bytes_.size() - offset; }
    uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(byte(offset) | (byte(offset + 1) << 8)); }
    uint32_t u32(uint64_t offset) const
    {
        // The high half is widened before the shift: as a uint16_t it would become a signed int,
        // and a value of 0x8000 or more would shift into its sign bit.
        return static_cast<uint32_t>(u16(offset)) | (static_cast<uint32_t>(u16(offset + 2)) << 16);
    }
    // A zero-terminated text at the offset; none without its zero within reach.
    std::optional<std::string> text(uint64_t offset) const
    {
        std::string out;
        // The length limit keeps a damaged file from having its whole rest copied as one name. A
        // name of 4096 characters still passes; one more gives none.
        for (uint64_t at = offset; at < bytes_.size() && out.size() <= kLongestName; ++at) {
            if (bytes_[static_cast<size_t>(at)] == '\0')
                return out;
            out += bytes_[static_cast<size_t>(at)];
        }
        return std::nullopt;
    }

private:
    unsigned byte(uint64_t offset) const { return static_cast<unsigned char>(bytes_[static_cast<size_t>(offset)]); }
    std::string_view bytes_;
};

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

// The file offset of an address in the loaded image; none when no section's bytes hold it.
std::optional<uint64_t> fileOffset(const std::vector<Section>& sections, uint32_t rva)
{
    for (const Section& s : sections) {
        // A section may be larger in memory than in the file, or the other way round, so the
        // larger size decides whether the address is its own. With virtualAddress 0x1000 and
        // rawOffset 0x400, the address 0x1010 gives the offset 0x410.
        const uint64_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
            const uint64_t within = rva - s.virtualAddress;
            if (within >= s.rawSize)
                return std::nullopt;   // in the section's zero-filled tail: nothing in the file
            return uint64_t{s.rawOffset} + within;
        }
    }
    return std::nullopt;
}

// Works on a copy of the facts, so what was read before the damage, such as the machine, the DLL
// flag and the names so far, stays in the result.
PeFacts damaged(PeFacts facts, std::string what)
{
    facts.reading = PeFacts::Reading::Damaged;
    facts.damage = std::move(what);
    return facts;
}

bool isDecimal(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// The name without a compiler's decoration: "_Name@8" (stdcall) and "Name@8" give "Name".
std::string_view undecorated(std::string_view name)
{
    // The underscore goes even when no "@" follows, so "_Name" gives "Name" too; an "@" not
    // followed by digits alone stays in the name.
    if (!name.empty() && name.front() == '_')
        name.remove_prefix(1);
    const size_t at = name.rfind('@');
    if (at != std::string_view::npos && isDecimal(name.substr(at + 1)))
        name = name.substr(0, at);
    return name;
}
}

PeFacts readPeFacts(std::string_view bytes)
{
    PeFacts facts;
    const Reader r(bytes);
    if (!r.has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z')
        return facts;
    const uint32_t pe = r.u32(0x3c);
    // 24 bytes are the signature and the file header after it, so the reads up to pe + 22 need no
    // check of their own. The view is given its length because the signature holds zero bytes.
    if (!r.has(pe, 24) || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return facts;
    facts.reading = PeFacts::Reading::Read;
    facts.machine = r.u16(pe + 4);
    const uint16_t sectionCount = r.u16(pe + 6);
    const uint16_t optionalSize = r.u16(pe + 20);
    facts.dll = (r.u16(pe + 22) & 0x2000) != 0;
    const uint64_t optional = uint64_t{pe} + 24;
    if (!r.has(optional, 2) || optionalSize < 2)
        return damaged(facts, "no optional header");
    const uint16_t magic = r.u16(optional);
    if (magic != 0x10b && magic != 0x20b)
        return damaged(facts, "an optional header of unknown kind");
    facts.wide = magic == 0x20b;
    const uint64_t countAt = optional + (facts.wide ? 108 : 92);
    const uint64_t directories = countAt + 4;
    if (!r.has(optional, optionalSize) || countAt + 4 > optional + optionalSize)
        return damaged(facts, "an optional header cut short");
    const uint32_t directoryCount = r.u32(countAt);

    std::vector<Section> sections;
    const uint64_t table = optional + optionalSize;
    if (!r.has(table, uint64_t{sectionCount} * 40))
        return damaged(facts, "a section table past the file's end");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = table + uint64_t{i} * 40;
        sections.push_back({r.u32(at + 12), r.u32(at + 8), r.u32(at + 16), r.u32(at + 20)});
    }

    // No export directory, or an empty one: a library that exports nothing.
    if (directoryCount < 1 || directories + 8 > optional + optionalSize)
        return facts;
    const uint32_t exportRva = r.u32(directories);
    const uint32_t exportSize = r.u32(directories + 4);
    if (exportRva == 0 || exportSize == 0)
        return facts;
    const std::optional<uint64_t> exportAt = fileOffset(sections, exportRva);
    if (!exportAt || !r.has(*exportAt, 40))
        return damaged(facts, "an export table outside the file");
    const uint32_t nameCount = r.u32(*exportAt + 24);
    const uint32_t namesRva = r.u32(*exportAt + 32);
    if (nameCount > kMostExports)
        return damaged(facts, "an export table of " + std::to_string(nameCount) + " names");
    // Tested before the names' address is mapped, since a table without names may hold no usable
    // address there.
    if (nameCount == 0)
        return facts;
    const std::optional<uint64_t> namesAt = fileOffset(sections, namesRva);
    if (!namesAt || !r.has(*namesAt, uint64_t{nameCount} * 4))
        return damaged(facts, "export names outside the file");
    for (uint32_t i = 0; i < nameCount; ++i) {
        const std::optional<uint64_t> nameAt = fileOffset(sections, r.u32(*namesAt + uint64_t{i} * 4));
        std::optional<std::string> name = nameAt ? r.text(*nameAt) : std::nullopt;
        if (!name)
            return damaged(facts, "an export name outside the file");
        facts.exports.push_back(std::move(*name));
    }
    return facts;
}

std::string machineName(uint16_t machine)
{
    switch (machine) {
    case kMachineX86:
        return "x86 (32-bit)";
    case kMachineX64:
        return "x64 (64-bit)";
    case kMachineArm64:
        return "ARM64";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04X", machine);
        return text;
    }
    }
}

// An exact name ends the search; a near one does not, because the exact one may come later in the
// table. Both fields can then be set, so a caller must test exact first. For the entry "Open", the
// export "_open@4" is near.
EntryOffer entryOffer(const PeFacts& pe, std::string_view entryName)
{
    EntryOffer offer;
    for (const std::string& name : pe.exports) {
        if (name == entryName) {
            offer.exact = true;
            return offer;
        }
        // Decorated by a compiler, or in other letters: meant for it, and not found by it.
        if (offer.nearName.empty() && sameLetters(undecorated(name), entryName))
            offer.nearName = name;
    }
    return offer;
}
}   // namespace orvantelle::diagnose
