// The files of one frame, as the writing step receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "capture/run/capture_report.h"
#include "capture/writing/frame_files.h"
#include "capture/writing/frame_header.h"
#include "capture/writing/png_file.h"
#include "capture_collected_bytes.h"

namespace orvantelle {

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
    const CollectedFrame frame = collectFrameFiles(smallJob());
    ASSERT_EQ(frame.files.size(), 2u);
    EXPECT_EQ(frame.files[0].path, "..\\frames\\light_001.fits");
    EXPECT_EQ(frame.files[1].path, "..\\frames\\light_001.png");
    const FitsHeader header = smallJob().header;
    const std::vector<uint8_t> fits = fitsFileBytes(header, smallJob().cells, 3, 2);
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
    const CollectedFrame frame = collectFrameFiles(job);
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
    for (const CollectedFile& file : collectFrameFiles(job).files)
        EXPECT_TRUE(file.bytes.empty()) << file.path << ": the writer refuses an empty file";
    EXPECT_TRUE(grayPngBytes({}, 0, 0).empty());
}

TEST(FrameFiles, TheSpaceEstimateHoldsWhatTheWriterWrites)
{
    // Noise over the whole range: the preview's deflate cannot shrink it, the largest file it
    // makes. A header with every card the observer can add.
    const uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    FrameDescription description;
    description.begin = {2024, 3, 5, 21, 7, 9, 42};
    description.end = {2024, 3, 5, 21, 7, 11, 42};
    description.written = description.end;
    description.requestedSeconds = 2;
    description.instrument = "Simulated CCD 768";
    description.software = "orvantelle-capture 1.0.0";
    description.saturation = 65535;
    description.temperature = -10.5;
    description.observation = {"M 42", "An Observer", "A Telescope", "Ha",
                               1000.0, 200.0,         45.5,          -1.25,
                               310.0,  83.82,         -5.39,         {{"COMMENT", "a comment"}, {"SEEING", "2.5"}}};
    HostClockMarks marks;
    marks.startCalled = marks.startReturned = marks.readoutReturned = description.end;
    marks.timerRefreshes = 1000000;
    const struct {
        int32_t width, height;
    } sizes[] = {{1, 1}, {3, 2}, {1, 700}, {700, 1}, {40, 30}, {97, 61}, {768, 512}};
    for (const auto& size : sizes) {
        for (const bool dumpRaw : {false, true}) {
            FrameJob job;
            job.name = "light_001";
            job.width = size.width;
            job.height = size.height;
            job.cells.resize(static_cast<std::size_t>(size.width) * size.height);
            for (uint16_t& cell : job.cells)
                cell = static_cast<uint16_t>(random());
            job.header = frameHeader(description);
            if (dumpRaw)
                job.hostClockJson = hostClockJson(marks);
            uint64_t written = 0;
            for (const CollectedFile& file : collectFrameFiles(job).files) {
                ASSERT_FALSE(file.bytes.empty()) << file.path;
                written += file.bytes.size();
            }
            const uint64_t estimate = frameFileBytes(size.width, size.height, dumpRaw);
            const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height)
                + (dumpRaw ? " with the dumps" : "") + ", seed " + std::to_string(seed);
            EXPECT_GE(estimate, written) << name;
            // Above the files by no more than a preview deflate shrank to nothing and the slack of
            // the blocks and the dumps.
            const uint64_t samples = job.cells.size();
            EXPECT_LE(estimate, written + samples + 3 * kFitsBlockSize + 4096 + 2048)
                << name << ": far above the files";
        }
    }
}

TEST(FrameFiles, PathInFolder)
{
    EXPECT_EQ(pathInFolder(".", "a.fits"), ".\\a.fits");
    EXPECT_EQ(pathInFolder("D:\\night\\", "a.fits"), "D:\\night\\a.fits");
    EXPECT_EQ(pathInFolder("out/", "a.fits"), "out/a.fits");
}

TEST(FrameFiles, AFolderIsMadeFromItsRootDown)
{
    struct Case {
        const char* folder;
        const char* root;
        const char* drive;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"D:\\night\\m42", "D:\\", "D:", {"D:\\night", "D:\\night\\m42"}},
        {"q:/night/", "q:\\", "q:", {"q:\\night"}},
        {"D:\\", "D:\\", "D:", {}},
        // The drive's current folder, not its root.
        {"D:frames", "D:", "D:", {"D:frames"}},
        {"\\\\nas\\astro\\night", "\\\\nas\\astro\\", "", {"\\\\nas\\astro\\night"}},
        {"\\night", "\\", "", {"\\night"}},
        {"..\\named", "", "", {"..", "..\\named"}},
        {".\\a\\\\b\\.", "", "", {"a", "a\\b"}},
        {".", "", "", {}},
    };
    for (const Case& c : cases) {
        const FolderChain chain = folderChain(c.folder);
        EXPECT_EQ(chain.root, c.root) << c.folder;
        EXPECT_EQ(chain.drive, c.drive) << c.folder;
        EXPECT_EQ(chain.folders, c.folders) << c.folder;
    }
}
}   // namespace orvantelle
