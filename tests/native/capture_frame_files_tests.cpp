// The files of one frame, as the writing step receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture/frame_files.h"
#include "capture/png_file.h"

namespace {

FrameJob smallJob()
{
    FrameJob job;
    job.folder = "..\\frames";
    job.name = "light_001";
    job.width = 3;
    job.height = 2;
    job.cells = {1000, 1001, 1002, 1003, 40000, 990};
    job.header.addString("IMAGETYP", "Light Frame");
    return job;
}

}   // namespace

TEST(FrameFiles, TheFitsImageFirstThenThePreview)
{
    const EncodedFrame frame = encodeFrame(smallJob());
    ASSERT_EQ(frame.files.size(), 2u);
    EXPECT_EQ(frame.files[0].path, "..\\frames\\light_001.fits");
    EXPECT_EQ(frame.files[1].path, "..\\frames\\light_001.png");
    const FitsHeader header = smallJob().header;
    const std::vector<uint8_t> fits = encodeFitsImage(header, smallJob().cells, 3, 2);
    EXPECT_EQ(frame.files[0].bytes, fits);
    ASSERT_GE(frame.files[1].bytes.size(), 33u);
    EXPECT_EQ(std::memcmp(frame.files[1].bytes.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IHDR: width and height big-endian, 8-bit gray.
    const uint8_t* ihdr = frame.files[1].bytes.data() + 16;
    EXPECT_EQ(ihdr[3], 3);
    EXPECT_EQ(ihdr[7], 2);
    EXPECT_EQ(ihdr[8], 8);
    EXPECT_EQ(ihdr[9], 0);
    EXPECT_EQ(frame.statistics.minimum, 990);
    EXPECT_EQ(frame.statistics.maximum, 40000);
    EXPECT_EQ(frame.statistics.median, 1001);
}

TEST(FrameFiles, TheTestDumpsFollowWithTheCellsAsTheyLay)
{
    FrameJob job = smallJob();
    job.hostClockJson = "{\"timerRefreshes\": 3}\n";
    const EncodedFrame frame = encodeFrame(job);
    ASSERT_EQ(frame.files.size(), 4u);
    EXPECT_EQ(frame.files[2].path, "..\\frames\\light_001.raw");
    EXPECT_EQ(frame.files[3].path, "..\\frames\\light_001.host.json");
    ASSERT_EQ(frame.files[2].bytes.size(), 12u);
    EXPECT_EQ(frame.files[2].bytes[8], 40000 & 0xff) << "little-endian";
    EXPECT_EQ(frame.files[2].bytes[9], 40000 >> 8);
    EXPECT_EQ(std::string(frame.files[3].bytes.begin(), frame.files[3].bytes.end()), *job.hostClockJson);
    EXPECT_EQ(frameFileExtensions(true).size(), frame.files.size());
    EXPECT_EQ(frameFileExtensions(false).size(), 2u);
}

TEST(FrameFiles, AFrameThatCannotBeEncodedGivesEmptyFiles)
{
    FrameJob job = smallJob();
    job.width = 4;   // 4 x 2 is not the 6 cells
    for (const FrameFile& file : encodeFrame(job).files)
        EXPECT_TRUE(file.bytes.empty()) << file.path << ": the writer refuses an empty file";
    EXPECT_TRUE(encodeGrayPng({}, 0, 0).empty());
}

TEST(FrameFiles, PathInFolder)
{
    EXPECT_EQ(pathInFolder(".", "a.fits"), ".\\a.fits");
    EXPECT_EQ(pathInFolder("D:\\night\\", "a.fits"), "D:\\night\\a.fits");
    EXPECT_EQ(pathInFolder("out/", "a.fits"), "out/a.fits");
}
