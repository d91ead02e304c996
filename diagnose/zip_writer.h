#pragma once
// A zip archive of a few files, each deflated unless that would make it larger: what the support
// desk unpacks with Explorer or any zip program. No Windows header.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvantelle::diagnose {

// A file's time as zip keeps it: MS-DOS date and time, local, to two seconds.
struct DosDateTime {
    uint16_t time = 0;
    uint16_t date = (1 << 5) | 1;   // 1980-01-01, the earliest a zip can say
};

// Years before 1980 give the earliest date, after 2107 the latest; odd seconds round down.
DosDateTime dosDateTime(int year, int month, int day, int hour, int minute, int second);

struct ZipEntry {
    std::string name;   // with "/" between folders, as zip readers expect
    std::string_view data;
    DosDateTime modified;
};

// The archive's bytes; none when an entry or the whole would pass what a zip without its 64-bit
// extension can hold (4 GiB, 65535 entries), or a name is empty or longer than 65535 bytes.
std::optional<std::string> zipArchive(std::span<const ZipEntry> entries);
}   // namespace orvantelle::diagnose
