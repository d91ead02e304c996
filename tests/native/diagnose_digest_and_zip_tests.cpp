// The diagnostics tool's SHA-256 against the standard's examples, fed whole and in pieces, and
// its zip archive read back by an independent reader (zlib's inflate and its CRC).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "diagnose/sha256.h"
#include "diagnose/zip_writer.h"

namespace orvantelle::diagnose {

namespace {
// The message is a std::string so that a case can build a million bytes at run time. The digest is
// lower-case hex, compared with the result as text.
struct DigestCase {
    const char* name;
    std::string message;
    const char* digest;
};

std::vector<DigestCase> digestCases()
{
    return {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's padding.
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}
}

TEST(DiagnoseSha256, GivesTheStandardsDigestsWholeAndInPieces)
{
    for (const DigestCase& c : digestCases()) {
        // The whole message goes first, so a failure here as well as below points at the hashing
        // itself and not at how pieces are joined.
        EXPECT_EQ(sha256Hex(c.message), c.digest) << c.name;
        // Pieces that end inside a block, at its end, and one past it.
        for (size_t piece : {1u, 63u, 64u, 65u, 1000u}) {
            // A fresh hash for each piece length keeps one run's state out of the next. The empty
            // message never enters the inner loop, so finish() must also be right on a hash that
            // was given nothing. Otherwise substr shortens the last piece: 56 bytes in pieces of
            // 1000 are one update of 56.
            Sha256 hash;
            for (size_t at = 0; at < c.message.size(); at += piece)
                hash.update(std::string_view(c.message).substr(at, piece));
            EXPECT_EQ(hexDigest(hash.finish()), c.digest) << c.name << ", pieces of " << piece;
        }
    }
}

// Padding adds one byte and an eight-byte length, so 55 bytes are the most that end in one block
// (55 + 1 + 8 = 64) and 119 the most that end in two. Lengths 50 to 130 cross both of those edges
// and the block ends at 64 and 128.
TEST(DiagnoseSha256, EveryLengthAroundTheBlockEdgesDigestsTheSameInPieces)
{
    // Whole and byte by byte must agree for every length where the padding changes shape.
    for (size_t length = 50; length <= 130; ++length) {
        // The letter changes with the length, 'y' for 50 and 'a' for 52, so neighbouring messages
        // differ in content as well as in size.
        const std::string message(length, static_cast<char>('a' + length % 26));
        Sha256 hash;
        for (char c : message)
            hash.update(std::string_view(&c, 1));
        EXPECT_EQ(hexDigest(hash.finish()), sha256Hex(message)) << "length " << length;
    }
    // The loop compares the code with itself and would pass for a digest that ignored its input.
    // Two lengths on either side of the padding's change must therefore also differ.
    EXPECT_NE(sha256Hex(std::string(55, 'x')), sha256Hex(std::string(56, 'x')));
}

namespace {
// Little-endian: the bytes 50 4B give 0x4B50. Each goes through uint8_t because a signed char of
// 0x80 or more would spread its sign over the upper bits. Bounds are the caller's concern.
uint32_t u16(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
// The low half comes first: 50 4B 05 06 gives 0x06054B50.
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

// The CRC is the one stored in the archive. readZip compares it between the two headers but not
// with the data, which is left to the test.
struct ReadEntry {
    std::string name;
    uint32_t method;
    uint32_t crc;
    std::string data;
    uint16_t time;
    uint16_t date;
};

// Read by the central directory, as Explorer does, each entry checked against its local header.
std::vector<ReadEntry> readZip(const std::string& zip, std::string& problem)
{
    std::vector<ReadEntry> entries;
    // The end record is 22 bytes when it carries no comment, so it is looked for at exactly that
    // distance from the end. The size is tested first because the subtraction would wrap on a
    // shorter string.
    if (zip.size() < 22 || u32(zip, zip.size() - 22) != 0x06054b50) {
        problem = "no end record at the end";
        return entries;
    }
    const size_t end = zip.size() - 22;
    const uint32_t count = u16(zip, end + 10);
    const uint32_t directorySize = u32(zip, end + 12);
    size_t at = u32(zip, end + 16);
    // The directory must stop exactly where the end record starts, and both entry counts must
    // agree. An empty archive passes with 0 + 0 == 0.
    if (at + directorySize != end || u16(zip, end + 8) != count) {
        problem = "the end record does not frame the directory";
        return entries;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (u32(zip, at) != 0x02014b50) {
            problem = "a directory entry without its signature";
            return entries;
        }
        ReadEntry e;
        e.method = u16(zip, at + 10);
        e.time = static_cast<uint16_t>(u16(zip, at + 12));
        e.date = static_cast<uint16_t>(u16(zip, at + 14));
        e.crc = u32(zip, at + 16);
        const uint32_t packed = u32(zip, at + 20);
        const uint32_t size = u32(zip, at + 24);
        const uint32_t nameLength = u16(zip, at + 28);
        const uint32_t skip = u16(zip, at + 30) + u16(zip, at + 32);
        const uint32_t local = u32(zip, at + 42);
        e.name = zip.substr(at + 46, nameLength);
        // The fixed part is 46 bytes, then come the name, the extra field and the comment. A
        // ten-byte name with neither of the others moves on by 56.
        at += 46 + nameLength + skip;
        // The local header must already hold the CRC and packed size, so an archive that leaves
        // them to a descriptor after the data is refused here.
        if (u32(zip, local) != 0x04034b50 || u32(zip, local + 14) != e.crc || u32(zip, local + 18) != packed
            || zip.substr(local + 30, u16(zip, local + 26)) != e.name) {
            problem = "the local header of " + e.name + " differs from the directory";
            return entries;
        }
        // The data's start is worked out from the local header's own lengths, since its extra
        // field may differ in length from the directory's.
        const size_t data = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
        if (e.method == 0) {
            e.data = zip.substr(data, packed);
        } else {
            e.data.resize(size);
            z_stream z{};
            // Negative window bits mean raw deflate, without zlib's header and checksum, which is
            // how a zip holds it.
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(e.data.data());
            z.avail_out = size;
            // Input and output are both complete, so one call must reach the stream's end. A
            // stream that is cut short or yields more than the stated size returns another status.
            const int status = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (status != Z_STREAM_END || z.total_out != size) {
                problem = e.name + " does not inflate to its size";
                return entries;
            }
        }
        entries.push_back(std::move(e));
    }
    return entries;
}
}

TEST(DiagnoseZip, ReadsBackEveryEntryWithItsNameCrcAndTime)
{
    // The fixed seed gives the same noise on every run, as the generator's sequence is set by the
    // C++ standard.
    std::mt19937 random(20270104);
    std::string noise(5000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    const std::string text = std::string(20000, 'x') + "the end\r\n";
    struct Input {
        const char* name;
        std::string data;
        int method;   // what the writer must choose; -1: either
    };
    const std::vector<Input> inputs = {
        {"report.txt", text, 8},
        {"empty.txt", "", 0},
        {"traces/current-folder/SpyOrvantelle.log", noise, 0},   // deflate would make it larger
        {"settings/PluginOrvantelle.ini", "[Orvantelle]\r\nIP1=10\r\n", -1},
    };
    const DosDateTime when = dosDateTime(2027, 1, 4, 13, 49, 27);
    std::vector<ZipEntry> entries;
    for (const Input& in : inputs)
        entries.push_back({in.name, in.data, when});
    const std::optional<std::string> zip = zipArchive(entries);
    ASSERT_TRUE(zip.has_value());
    std::string problem;
    const std::vector<ReadEntry> read = readZip(*zip, problem);
    ASSERT_EQ(problem, "");
    // Fatal, because the loop below indexes the read entries by the number of inputs.
    ASSERT_EQ(read.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(read[i].name, inputs[i].name);
        EXPECT_EQ(read[i].data, inputs[i].data) << inputs[i].name;
        if (inputs[i].method >= 0) {
            EXPECT_EQ(read[i].method, static_cast<uint32_t>(inputs[i].method)) << inputs[i].name;
        }
        // readZip inflates anything that is not stored, so a wrong method number would pass
        // unnoticed without this check.
        EXPECT_TRUE(read[i].method == 0 || read[i].method == 8) << inputs[i].name;
        // The expected CRC is computed by zlib from the input, not taken from the writer. For the
        // empty entry it is 0.
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(inputs[i].data.data()), static_cast<uInt>(inputs[i].data.size())));
        EXPECT_EQ(read[i].crc, crc) << inputs[i].name;
        EXPECT_EQ(read[i].time, when.time) << inputs[i].name;
        EXPECT_EQ(read[i].date, when.date) << inputs[i].name;
    }
}

TEST(DiagnoseZip, RefusesWhatAZipCannotName)
{
    // One byte more than zip's 16-bit name length can hold. Dropping a byte with substr(1) gives
    // 65535, the longest that fits.
    const std::string longName(65536, 'n');
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        bool written;
    };
    const Case cases[] = {
        {"no entries: an empty archive", {}, true},
        {"an empty name", {{"", "x", {}}}, false},
        {"a name of 65536 bytes", {{longName, "x", {}}}, false},
        {"a name of 65535 bytes", {{longName.substr(1), "x", {}}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zipArchive(c.entries).has_value(), c.written) << c.name;
}

// The date packs years since 1980, month and day, and the time packs hour, minute and half the
// seconds: 2027 gives 47, and 27 seconds give 13. Seven bits of year end at 1980 + 127 = 2107.
// Outside the range the whole moment moves to the nearest end, so 1979 at 23:59:59 becomes
// midnight of the first day.
TEST(DiagnoseZip, DosDateTimeOfLocalTimes)
{
    struct Case {
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    const Case cases[] = {
        {2027, 1, 4, 13, 49, 27, (47 << 9) | (1 << 5) | 4, (13 << 11) | (49 << 5) | 13},   // odd seconds round down
        {1980, 1, 1, 0, 0, 0, (1 << 5) | 1, 0},
        {1979, 12, 31, 23, 59, 59, (1 << 5) | 1, 0},   // before zip's first day: its first day
        {2107, 12, 31, 23, 59, 58, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2108, 1, 1, 0, 0, 0, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},   // after its last: its last
    };
    for (const Case& c : cases) {
        const DosDateTime d = dosDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(d.date, c.date) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(d.time, c.time) << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    }
}
}   // namespace orvantelle::diagnose
