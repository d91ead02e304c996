// The capture host's PNG previews, read back as a viewer reads them: every chunk's CRC checked,
// the IDAT chunks inflated with zlib, the rows unfiltered and compared with what was written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "capture/writing/frame_files.h"
#include "capture/writing/png_file.h"
#include "capture_collected_bytes.h"

namespace orvantelle {

namespace {

// PNG stores its numbers with the highest byte first: 00 00 01 2C is 300. The bytes are widened to
// uint32_t before the shift, since a uint8_t would become a signed int and a first byte of 0x80 or
// more would land in its sign bit. The caller must have checked that four bytes are there.
uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The pixels are in rows from the top, width times height of them, without the filter byte that
// starts every row in the file. The IDAT count is kept so that a test can tell whether the data
// was split.
struct DecodedPng {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> gray;
    int idatChunks = 0;
};

// The image, or why the file is not a valid 8-bit gray PNG of ours.
std::optional<DecodedPng> decode(const std::vector<uint8_t>& file, std::string& problem)
{
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), file.begin())) {
        problem = "no PNG signature";
        return std::nullopt;
    }
    DecodedPng png;
    std::vector<uint8_t> compressed;
    bool ended = false;
    for (std::size_t at = 8; at < file.size() && !ended;) {
        // A chunk takes 12 bytes besides its data: 4 each for length, type and CRC. This many must
        // be left before the length can be read, and the check on the data that follows needs that
        // length.
        if (at + 12 > file.size()) {
            problem = "a chunk cut short at " + std::to_string(at);
            return std::nullopt;
        }
        const uint32_t length = bigEndian32(&file[at]);
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        if (at + 12 + length > file.size()) {
            problem = type + " runs past the end";
            return std::nullopt;
        }
        const uint8_t* data = &file[at + 8];
        // The CRC covers the type and the data but not the length. The inner call handles the four
        // type bytes, and its result seeds the outer call over the data.
        const uLong crc = crc32(crc32(0, &file[at + 4], 4), data, length);
        if (crc != bigEndian32(data + length)) {
            problem = type + " at " + std::to_string(at) + ": wrong CRC";
            return std::nullopt;
        }
        if (type == "IHDR") {
            png.width = bigEndian32(data);
            png.height = bigEndian32(data + 4);
            // The five bytes after width and height are bit depth, colour type, compression,
            // filter method and interlacing. With two 4-byte sizes before them the data is 13
            // bytes long.
            if (length != 13 || data[8] != 8 || data[9] != 0 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                problem = "IHDR is not 8-bit gray, deflate, not interlaced";
                return std::nullopt;
            }
        } else if (type == "IDAT") {
            // The chunks are pieces of a single zlib stream that may be cut anywhere, so they are
            // joined first and inflated once.
            compressed.insert(compressed.end(), data, data + length);
            ++png.idatChunks;
        } else if (type == "IEND") {
            // IEND has no data and must be the last thing in the file. Bytes after it, or data
            // inside it, leave the flag false and the file is refused.
            ended = at + 12 == file.size();
        }
        at += 12 + length;
    }
    if (!ended) {
        problem = "no IEND at the end";
        return std::nullopt;
    }
    // A row is one filter byte and then a byte per pixel, so an image of 768 x 512 inflates to 769
    // * 512 = 393728 bytes.
    const std::size_t stride = std::size_t{png.width} + 1;
    std::vector<uint8_t> raw(stride * png.height + 1);   // one more: a longer stream is caught
    uLongf rawSize = static_cast<uLongf>(raw.size());
    // rawSize goes in as the room available and comes out as the bytes produced. Only an exact
    // match passes, which catches a stream that is too short as well as one that is too long.
    if (uncompress(raw.data(), &rawSize, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK
        || rawSize != stride * png.height) {
        problem = "the zlib stream does not inflate to the rows";
        return std::nullopt;
    }
    for (uint32_t r = 0; r < png.height; ++r) {
        // Filter 0 means that the bytes are the pixels themselves. Accepting only this type lets
        // the row be copied without undoing anything.
        if (raw[r * stride] != 0) {
            problem = "row " + std::to_string(r) + " has filter " + std::to_string(raw[r * stride]);
            return std::nullopt;
        }
        png.gray.insert(png.gray.end(), raw.begin() + r * stride + 1, raw.begin() + (r + 1) * stride);
    }
    return png;
}

}   // namespace

TEST(GrayPng, ReadsBackAsTheImageWritten)
{
    struct Case {
        const char* name;
        int32_t width, height;
        int spread;   // of the noise around a gray of 40; 0 for a flat image
    };
    const Case cases[] = {
        {"one pixel", 1, 1, 0},
        {"one column", 1, 300, 20},
        {"one row", 5000, 1, 20},
        {"flat", 768, 512, 0},
        {"a noisy sky", 768, 512, 20},
        // Noise that does not compress: many IDAT chunks.
        {"white noise", 1200, 900, 256},
    };
    const uint32_t seed = 20261222;
    // The seed is fixed and printed on failure, so the same noise comes back on every run.
    std::mt19937 random(seed);
    for (const Case& c : cases) {
        std::vector<uint8_t> gray(static_cast<std::size_t>(c.width) * c.height, 40);
        // A spread of 20 gives grays from 40 to 59. The value 256 is a special case that takes the
        // whole byte, from 0 to 255.
        if (c.spread > 0)
            for (uint8_t& g : gray)
                g = static_cast<uint8_t>(c.spread == 256 ? random() & 0xff : 40 + random() % c.spread);
        const std::vector<uint8_t> file = grayPngBytes(gray, c.width, c.height);
        std::string problem;
        const std::optional<DecodedPng> png = decode(file, problem);
        ASSERT_TRUE(png) << c.name << " (seed " << seed << "): " << problem;
        EXPECT_EQ(png->width, static_cast<uint32_t>(c.width)) << c.name;
        EXPECT_EQ(png->height, static_cast<uint32_t>(c.height)) << c.name;
        EXPECT_TRUE(png->gray == gray) << c.name << " (seed " << seed << "): the pixels differ";
        if (c.spread == 256) {
            EXPECT_GT(png->idatChunks, 1) << c.name;
        }
        // The single pixel is left out because the fixed parts of the file outweigh it. For the
        // flat 768 x 512 image the limit is 393216 / 50 = 7864 bytes.
        if (c.spread == 0 && gray.size() > 1000) {
            EXPECT_LT(file.size(), gray.size() / 50) << c.name << ": runs of one gray compress";
        }
    }
}

// Bad sizes are refused before the row callback is ever called, and a sink that returns false ends
// the writing with a false result.
TEST(GrayPng, RefusesAnEmptyImageAndStopsWhereTheSinkStops)
{
    EXPECT_TRUE(grayPngBytes({}, 0, 0).empty());
    EXPECT_TRUE(grayPngBytes(std::vector<uint8_t>(6), 3, 3).empty()) << "6 values for 3 x 3";
    int calls = 0;
    const auto neverRow = [&](int32_t, std::span<uint8_t>) { ++calls; };
    const auto anySink = [](std::span<const uint8_t>) { return true; };
    EXPECT_FALSE(writeGrayPng(0, 5, neverRow, anySink));
    EXPECT_FALSE(writeGrayPng(5, -1, neverRow, anySink));
    EXPECT_EQ(calls, 0);

    // A sink that takes the first pieces only, as a disk that fills: the rows stop there.
    std::mt19937 random(7);
    std::size_t taken = 0;
    int pieces = 0;
    const auto filling = [&](std::span<const uint8_t> piece) {
        // The first six pieces are accepted and the seventh is refused. Noise is used so that
        // compression cannot shrink the image into those six pieces.
        if (++pieces > 6)
            return false;
        taken += piece.size();
        return true;
    };
    int rows = 0;
    const auto noise = [&](int32_t, std::span<uint8_t> out) {
        ++rows;
        for (uint8_t& g : out)
            g = static_cast<uint8_t>(random());
    };
    EXPECT_FALSE(writeGrayPng(2000, 2000, noise, filling));
    EXPECT_GT(taken, 0u);
    EXPECT_LT(rows, 2000) << "no row is made after the sink refused";
}

// The decoded preview is compared with a stretch computed here from the same cells, which ties the
// written file to the stretch functions.
TEST(FrameFiles, ThePreviewIsTheStretchOfTheCells)
{
    FrameJob job;
    job.folder = "out";
    job.name = "sky";
    job.width = 97;
    job.height = 61;
    std::mt19937 random(3);
    // Every 211th cell is a bright star of 30000 to 31999 over a sky of 1000 to 1039, 29 of the
    // 5917 cells, so the automatic stretch has both a background and highlights to deal with.
    for (int i = 0; i < job.width * job.height; ++i)
        job.cells.push_back(static_cast<uint16_t>(i % 211 == 0 ? 30000 + random() % 2000 : 1000 + random() % 40));
    const CollectedFrame frame = collectFrameFiles(job);
    // A frame gives two files, and the preview is the second. The count is asserted before index 1
    // is used.
    ASSERT_EQ(frame.files.size(), 2u);
    std::string problem;
    const std::optional<DecodedPng> png = decode(frame.files[1].bytes, problem);
    ASSERT_TRUE(png) << problem;
    EXPECT_TRUE(png->gray == stretchedGray(job.cells, automaticStretch(job.cells)))
        << "the preview shows the frame's stretch, pixel for pixel";
}
}   // namespace orvantelle
