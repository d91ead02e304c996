// The files of one frame, as the writing step receives them.
#include <gtest/gtest.h>

#include <cmath>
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

// Checks what one FrameJob becomes on disk: which files it gives, in which order, and what their
// bytes say. smallJob has six known cells for exact comparisons, and skyJob draws a star field for
// the star measurement. collectFrameFiles turns a job into whole files and sample statistics, and
// cardValue reads single header cards back out of the FITS bytes. The later tests compare the disk
// space estimate with the files made, and check how paths are joined and split into folders.
FrameJob smallJob()
{
    FrameJob job;
    job.folder = "..\\frames";
    job.name = "light_001";
    job.width = 3;
    job.height = 2;
    // Row by row, and as many as 3 x 2. Sorted they are 990, 1000, 1001, 1002, 1003 and 40000,
    // from which the tests take minimum, maximum and median.
    job.cells = {1000, 1001, 1002, 1003, 40000, 990};
    job.header.addString("IMAGETYP", "Light Frame");
    return job;
}

// A 128 x 96 sky of 1000 ADU with some noise and, at the places given, Gaussian stars of
// sigma 2 pixels (a half-flux radius of 2.35) peaking 8000 ADU above it.
FrameJob skyJob(const std::vector<std::pair<double, double>>& stars)
{
    FrameJob job;
    job.folder = "sky";
    job.name = "light_001";
    job.width = 128;
    job.height = 96;
    // A fixed seed, so that each run measures the same noise.
    std::mt19937 noise(11);
    std::normal_distribution<double> spread(0.0, 10.0);
    for (int32_t y = 1; y <= job.height; ++y)
        for (int32_t x = 1; x <= job.width; ++x) {
            double v = 1000.0 + spread(noise);
            for (const auto& [sx, sy] : stars)
                v += 8000.0 * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (2 * 2.0 * 2.0));
            // Cells go in row by row, x running fastest. A star's centre reaches about 1000 + 8000
            // = 9000, far inside 16 bits and below the saturation set below.
            job.cells.push_back(static_cast<uint16_t>(std::lround(v)));
        }
    job.header.addString("IMAGETYP", "Light Frame");
    job.measureStars = true;
    job.saturation = 65535;
    return job;
}

// A header card's value as written, from the FITS image's bytes; empty when there is none.
std::string cardValue(const std::vector<uint8_t>& fits, const std::string& keyword)
{
    // Looks at four blocks, or 144 cards, at most, and ends earlier at the END card.
    for (std::size_t at = 0; at + 80 <= fits.size() && at < 2880 * 4; at += 80) {
        const std::string card(fits.begin() + static_cast<std::ptrdiff_t>(at),
                               fits.begin() + static_cast<std::ptrdiff_t>(at + 80));
        // The keyword is filled up to 8 characters, so that HFR does not match a longer keyword
        // that begins with it. Asking for "= " leaves out commentary cards.
        if (card.compare(0, 8, (keyword + "        ").substr(0, 8)) == 0 && card.compare(8, 2, "= ") == 0) {
            // Whatever follows the first " /" is dropped as the comment. A string value with " /"
            // inside would be cut as well, so use this for values without one.
            const std::size_t slash = card.find(" /");
            std::string value = card.substr(10, slash == std::string::npos ? std::string::npos : slash - 10);
            // A value of blanks alone becomes empty here, and the next line then erases nothing:
            // npos + 1 is 0.
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of(' ') + 1);
            return value;
        }
        if (card.compare(0, 4, "END ") == 0)
            break;
    }
    return {};
}

}   // namespace

TEST(FrameFiles, ALightFrameCarriesItsStarCountAndHalfFluxRadius)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> stars;
        bool measured;
        const char* count;   // STARCNT's value; empty: no card
        bool hfr;
    };
    const Case cases[] = {
        {"five stars", {{20, 20}, {60.3, 30.7}, {100, 70}, {30, 75}, {90, 20}}, true, "5", true},
        {"a sky without star", {}, true, "0", false},
        {"a frame not measured (a dark, a flat)", {{20, 20}}, false, "", false},
    };
    for (const Case& c : cases) {
        FrameJob job = skyJob(c.stars);
        job.measureStars = c.measured;
        // The job is worked through twice, here for the measurement itself and below for the
        // files, so that the header can be compared with what was measured.
        const FrameSources sources = frameSources(job);
        const CollectedFrame frame = collectFrameFiles(job);
        ASSERT_FALSE(frame.files.empty()) << c.what;
        const std::vector<uint8_t>& fits = frame.files[0].bytes;
        EXPECT_EQ(cardValue(fits, "STARCNT"), c.count) << c.what;
        // A measured sky without stars still has a result, with a count of 0 and no radius. Only a
        // frame that was not measured has none, and then no STARCNT card either.
        EXPECT_EQ(sources.stars.has_value(), c.measured) << c.what;
        const std::string hfr = cardValue(fits, "HFR");
        EXPECT_EQ(!hfr.empty(), c.hfr) << c.what << ": " << hfr;
        if (c.hfr) {
            // Half the light of a Gaussian lies within 1.1774 sigma, so sigma 2 gives 2.355
            // pixels. The tolerance leaves room for noise and the pixel grid.
            EXPECT_NEAR(std::stod(hfr), 2.0 * 1.1774, 0.2) << c.what;
            ASSERT_TRUE(sources.stars && sources.stars->hfr) << c.what;
            // The tolerance is half of the third decimal, enough for a value rounded to three
            // decimals in the card.
            EXPECT_NEAR(std::stod(hfr), *sources.stars->hfr, 0.0005) << c.what << ": the header says what was measured";
        }
        // The star cards must not upset the block layout.
        EXPECT_EQ(fits.size() % 2880, 0u) << c.what;
    }
}

TEST(FrameFiles, TheFitsImageFirstThenThePreview)
{
    const CollectedFrame frame = collectFrameFiles(smallJob());
    ASSERT_EQ(frame.files.size(), 2u);
    EXPECT_EQ(frame.files[0].path, "..\\frames\\light_001.fits");
    EXPECT_EQ(frame.files[1].path, "..\\frames\\light_001.png");
    const FitsHeader header = smallJob().header;
    // Written straight from the job's header and cells. Equal bytes show that a job which asks for
    // no star measurement gets no further cards.
    const std::vector<uint8_t> fits = fitsFileBytes(header, smallJob().cells, 3, 2);
    EXPECT_EQ(frame.files[0].bytes, fits);
    // The signature has 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and checksum 4.
    // The ASSERT guards the reads below.
    ASSERT_GE(frame.files[1].bytes.size(), 33u);
    EXPECT_EQ(std::memcmp(frame.files[1].bytes.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IHDR: width and height big-endian, 8-bit gray.
    const uint8_t* ihdr = frame.files[1].bytes.data() + 16;
    // The header data begin at byte 16, after the signature, the chunk's length and its type. Each
    // size takes four bytes, the last of which holds a small number.
    EXPECT_EQ(ihdr[3], 3);
    EXPECT_EQ(ihdr[7], 2);
    EXPECT_EQ(ihdr[8], 8);
    EXPECT_EQ(ihdr[9], 0);
    EXPECT_EQ(frame.statistics.minimum, 990);
    EXPECT_EQ(frame.statistics.maximum, 40000);
    // With an even count the median is the lower of the two middle values, here 1001 of 1001 and
    // 1002.
    EXPECT_EQ(frame.statistics.median, 1001);
}

TEST(FrameFiles, TheTestDumpsFollowWithTheCellsAsTheyLay)
{
    FrameJob job = smallJob();
    // The JSON text alone switches the dumps on: with it the job gives the raw cells and the text
    // as two more files.
    job.hostClockJson = "{\"timerRefreshes\": 3}\n";
    const CollectedFrame frame = collectFrameFiles(job);
    ASSERT_EQ(frame.files.size(), 4u);
    EXPECT_EQ(frame.files[2].path, "..\\frames\\light_001.raw");
    EXPECT_EQ(frame.files[3].path, "..\\frames\\light_001.host.json");
    ASSERT_EQ(frame.files[2].bytes.size(), 12u);
    // The fifth cell lies at bytes 8 and 9. 40000 is 0x9c40, so 40 comes first and then 9c, the
    // reverse of the byte order in the FITS data.
    EXPECT_EQ(frame.files[2].bytes[8], 40000 & 0xff) << "little-endian";
    EXPECT_EQ(frame.files[2].bytes[9], 40000 >> 8);
    EXPECT_EQ(std::string(frame.files[3].bytes.begin(), frame.files[3].bytes.end()), *job.hostClockJson);
    // The list of extensions must keep step with the files a job makes: four with the dumps, two
    // without.
    EXPECT_EQ(frameFileExtensions(true).size(), frame.files.size());
    EXPECT_EQ(frameFileExtensions(false).size(), 2u);
}

TEST(FrameFiles, AFrameThatCannotBeEncodedGivesEmptyFiles)
{
    FrameJob job = smallJob();
    job.width = 4;   // 4 x 2 is not the 6 cells
    // The files keep their place in the list and only their bytes are empty, so the caller still
    // has the path of what failed.
    for (const CollectedFile& file : collectFrameFiles(job).files)
        EXPECT_TRUE(file.bytes.empty()) << file.path << ": the writer refuses an empty file";
    // Zero values do match 0 x 0, so it is the size itself that is refused here.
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
    // The narrow sizes are there for the fixed costs: a PNG row starts with a filter byte, so in 1
    // x 700 that byte doubles the data.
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
                // An empty file would lower the sum and let the estimate pass too easily, so it
                // ends the test.
                ASSERT_FALSE(file.bytes.empty()) << file.path;
                written += file.bytes.size();
            }
            const uint64_t estimate = frameFileBytes(size.width, size.height, dumpRaw);
            const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height)
                + (dumpRaw ? " with the dumps" : "") + ", seed " + std::to_string(seed);
            // The estimate may be too large but must not fall short, or a disk could fill up in
            // the middle of a frame that was thought to fit.
            EXPECT_GE(estimate, written) << name;
            // Above the files by no more than a preview deflate shrank to nothing and the slack of
            // the blocks and the dumps.
            const uint64_t samples = job.cells.size();
            EXPECT_LE(estimate, written + samples + 3 * kFitsBlockSize + 4096 + 2048)
                << name << ": far above the files";
        }
    }
}

// A backslash goes between folder and name unless the folder already ends in a separator; a
// forward slash counts as one and stays as it is.
TEST(FrameFiles, PathInFolder)
{
    EXPECT_EQ(pathInFolder(".", "a.fits"), ".\\a.fits");
    EXPECT_EQ(pathInFolder("D:\\night\\", "a.fits"), "D:\\night\\a.fits");
    EXPECT_EQ(pathInFolder("out/", "a.fits"), "out/a.fits");
}

// The folders come outermost first, since each can only be made inside the one before it. The root
// is not among them, so a bare "D:\" gives an empty list. Forward slashes become backslashes, and
// doubled separators and "." parts vanish, while ".." stays. For a network path the root is server
// and share, and there is no drive.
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
