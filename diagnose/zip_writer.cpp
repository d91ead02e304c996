/*
 * Builds a whole zip archive in memory as one string. zipArchive writes a local header, name and
 * body for each entry, then goes over the entries again for the central directory, and closes with
 * the end record that tells readers where that directory lies. What the first pass learns of an
 * entry (method, checksum, sizes, offset) is kept in a Written for the second, so both headers
 * agree. Sizes and offsets are checked against the 32-bit fields, and any failure gives up the
 * whole archive.
 */
#include "diagnose/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace orvantelle::diagnose {

namespace {
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint16_t kVersion = 20;   // 2.0: deflate and folders, what every reader takes
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// Compared with >= throughout, so 0xFFFFFFFF itself is refused too: in a size or offset field that
// value tells readers to look for the 64-bit extension.
constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();

// Low byte first whatever the machine's own order, as zip wants it: 0x1234 goes out as 34 12.
void put16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

// Low half first, so kLocalHeader comes out as 50 4b 03 04, the "PK" that opens a zip file.
void put32(std::string& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// Raw deflate (no zlib header), as zip's method 8 has it; none when zlib fails.
std::optional<std::string> deflated(std::string_view data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound gives the most that this stream can need for the input, so the single deflate
    // call below can finish without a loop for more room.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    // The cast only suits zlib's older signature; deflate reads its input and does not write to
    // it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // The size fits because zipArchive turns away entries of kLargest bytes or more before calling
    // here.
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the status is looked at, so a failed run frees zlib's state as well.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// One entry's header values, at the same index in the vector as the entry has in the span.
struct Written {
    uint16_t method;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t size;
    uint32_t offset;
};
}

DosDateTime dosDateTime(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1980)
        return {};
    // The latest time the fields can say, 2107-12-31 23:59:58: 127 years after 1980, and 29 units
    // of two seconds.
    if (year > 2107)
        return {static_cast<uint16_t>((23 << 11) | (59 << 5) | 29), static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
    // Hours take the top 5 bits, minutes 6, two-second units 5: 13:45:31 gives 26624 + 1440 + 15 =
    // 0x6DAF. The values must already be in range, as one too large would spill into its
    // neighbour.
    const auto time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    // Years since 1980 take 7 bits, the month 4, the day 5: 2024-03-15 gives 22528 + 96 + 15 =
    // 0x586F.
    const auto date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    return {time, date};
}

std::optional<std::string> zipArchive(std::span<const ZipEntry> entries)
{
    if (entries.size() > 0xffff)
        return std::nullopt;
    std::string out;
    std::vector<Written> written;
    for (const ZipEntry& entry : entries) {
        // The name's length must fit its 16-bit field, and testing out.size() here keeps the
        // entry's offset within 32 bits before it is cast below.
        if (entry.name.empty() || entry.name.size() > 0xffff || entry.data.size() >= kLargest || out.size() >= kLargest)
            return std::nullopt;
        // The checksum is that of the original bytes, not the packed ones, whichever method is
        // used.
        const uint32_t crc = static_cast<uint32_t>(
            crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(entry.data.data()), entry.data.size()));
        std::optional<std::string> packed = deflated(entry.data);
        if (!packed)
            return std::nullopt;
        // Stored when deflate gains nothing (an empty file, bytes already compressed).
        const bool store = packed->size() >= entry.data.size();
        // May point into packed, which therefore has to live until the body is appended.
        const std::string_view body = store ? entry.data : std::string_view(*packed);
        // Must be made before the header is written, since out.size() is at this moment the
        // entry's offset. A stored 5-byte file named "a.txt" takes 30 + 5 + 5 bytes, so an entry
        // after it at the start of an archive has offset 40.
        const Written w{store ? kStored : kDeflated, crc, static_cast<uint32_t>(body.size()),
                        static_cast<uint32_t>(entry.data.size()), static_cast<uint32_t>(out.size())};
        written.push_back(w);
        put32(out, kLocalHeader);
        put16(out, kVersion);
        put16(out, 0);   // no flags: sizes in the header, plain names
        put16(out, w.method);
        put16(out, entry.modified.time);
        put16(out, entry.modified.date);
        put32(out, w.crc);
        put32(out, w.compressedSize);
        put32(out, w.size);
        put16(out, static_cast<uint16_t>(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += body;
    }
    const uint64_t directoryStart = out.size();
    // Repeats each entry's name, time and sizes in the same order, adding the offset by which
    // readers find its local header.
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        const Written& w = written[i];
        put32(out, kCentralHeader);
        put16(out, kVersion);   // made by MS-DOS-compatible 2.0: attributes below are DOS ones
        put16(out, kVersion);
        put16(out, 0);
        put16(out, w.method);
        put16(out, entry.modified.time);
        put16(out, entry.modified.date);
        put32(out, w.crc);
        put32(out, w.compressedSize);
        put32(out, w.size);
        put16(out, static_cast<uint16_t>(entry.name.size()));
        put16(out, 0);   // extra field
        put16(out, 0);   // comment
        put16(out, 0);   // disk
        put16(out, 0);   // internal attributes
        put32(out, 0);   // external attributes: a plain file
        put32(out, w.offset);
        out += entry.name;
    }
    const uint64_t directorySize = out.size() - directoryStart;
    // Start and size of the directory are both at most out.size(), so this one test covers the two
    // casts below.
    if (out.size() >= kLargest)
        return std::nullopt;
    put32(out, kEndOfDirectory);
    // This and the next are disk numbers, both 0 as the archive is in one piece; the entry count
    // then goes out twice, for this disk and for the whole. With no entries the archive is this
    // 22-byte record alone.
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(entries.size()));
    put16(out, static_cast<uint16_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directorySize));
    put32(out, static_cast<uint32_t>(directoryStart));
    put16(out, 0);
    return out;
}
}   // namespace orvantelle::diagnose
