// What a readout asks the driver for and what it hands the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "driver_link/readout_copy.h"
#include "driver_link/readout_frame.h"

namespace orvantelle {

namespace {

// The exposure record keeps its default here, which the plans treat as no exposure started, so
// they fall back on this window. Both corners are inclusive: 1 to 765 is 765 pixels. A test that
// needs an exposure sets lastExposure afterwards.
PluginState windowState(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t binning)
{
    PluginState s;
    s.X1 = x1;
    s.Y1 = y1;
    s.X2 = x2;
    s.Y2 = y2;
    s.Binning = binning;
    return s;
}

// The operand is widened to int before the shifts, so the cast drops what moved above bit 15:
// 0x3412 gives 0x341200 | 0x34, cut to 0x1234. Applying it twice gives the sample back.
uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// A sample that tells its row and column: row in the high 7 bits, column in the low 9.
uint16_t pattern(int32_t row, int32_t column)
{
    // Row 1, column 15 gives 0x020F. Rows repeat after 128, so row 254 looks like row 126; columns
    // stay distinct up to 511, beyond the widest frame used here.
    return static_cast<uint16_t>(((row & 0x7F) << 9) | (column & 0x1FF));
}

} // namespace

TEST(ReadoutPlan, WidthAndHeightWithTheHostLimits)
{
    struct Case {
        const char* name;
        int32_t x1, y1, x2, y2, binning, maxWidth, maxHeight;
        int32_t w, h, frameWidth, frameHeight;
    };
    // Each side is last - first + 1, divided by the binning with the remainder dropped: 10 to 200
    // is 191 pixels, 95 at binning 2. The smaller of that and the host's limit is written, and a
    // negative limit counts as 0. An empty result is still a plan, not a refusal.
    const Case cases[] = {
        {"binning 2 over 765 by 510", 1, 1, 765, 510, 2, 2000, 2000, 382, 255, 382, 255},
        {"binning 3 over 765 by 510", 1, 1, 765, 510, 3, 2000, 2000, 255, 170, 255, 170},
        {"binning 1, limits equal to the window", 1, 1, 765, 510, 1, 765, 510, 765, 510, 765, 510},
        // The frame stays the driver's whole frame: only the cells written shrink.
        {"width limit 100 against 382", 1, 1, 765, 510, 2, 100, 2000, 100, 255, 382, 255},
        {"height limit 7", 1, 1, 765, 510, 2, 2000, 7, 382, 7, 382, 255},
        {"width limit 0", 1, 1, 765, 510, 2, 0, 2000, 0, 255, 382, 255},
        {"negative limits write nothing", 1, 1, 765, 510, 2, -5, -1, 0, 0, 382, 255},
        {"an offset window", 10, 20, 200, 100, 2, 2000, 2000, 95, 40, 95, 40},
        {"a window narrower than one bin", 1, 1, 3, 3, 4, 2000, 2000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const PluginState s = windowState(c.x1, c.y1, c.x2, c.y2, c.binning);
        const std::optional<ReadoutPlan> plan = planReadout(s, c.maxWidth, c.maxHeight);
        ASSERT_TRUE(plan.has_value()) << c.name;
        EXPECT_EQ(plan->w, c.w) << c.name;
        EXPECT_EQ(plan->h, c.h) << c.name;
        EXPECT_EQ(plan->frame.width, c.frameWidth) << c.name;
        EXPECT_EQ(plan->frame.height, c.frameHeight) << c.name;
    }
}

TEST(ReadoutPlan, RefusesABinningBelowOne)
{
    // The binning divides the window's sides, so 0 has no quotient; the smallest int32_t takes the
    // check to the end of the range.
    for (int32_t binning : {0, -1, std::numeric_limits<int32_t>::min()})
        EXPECT_FALSE(planReadout(windowState(1, 1, 765, 510, binning), 2000, 2000).has_value())
            << "binning " << binning;
}

TEST(ReadoutPlan, TheFrameIsTheOneTheLastExposureDescribed)
{
    // The exposure was started over 765 by 510 at binning 2; the host has since changed both.
    PluginState s = windowState(1, 1, 200, 100, 1);
    // The flag marks an exposure as started; the window's corners and the binning it was sent with
    // follow.
    s.lastExposure = ExposureFrame{true, 1, 1, 765, 510, 2};
    const std::optional<ReadoutPlan> plan = planReadout(s, 2000, 2000);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->frame.width, 382);
    EXPECT_EQ(plan->frame.height, 255);
    EXPECT_GE(plan->frame.capacity, 382u * 255u);
    // The current window at its own binning 1 is 200 by 100, which fits in the 382 by 255 frame
    // and is therefore not cut.
    EXPECT_EQ(plan->w, 200) << "the current window, within the frame";
    EXPECT_EQ(plan->h, 100);

    // The other way round: a larger current window never reads past the frame's rows.
    s = windowState(1, 1, 765, 510, 1);
    // The exposure gives 100 / 2 by 60 / 2, so 50 by 30, and the 765 by 510 now selected is cut to
    // that.
    s.lastExposure = ExposureFrame{true, 1, 1, 100, 60, 2};
    const std::optional<ReadoutPlan> small = planReadout(s, 2000, 2000);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->frame.width, 50);
    EXPECT_EQ(small->w, 50);
    EXPECT_EQ(small->h, 30);
}

TEST(ReadoutPlan, ACapacityThatHoldsWhatTheDriverWrites)
{
    struct Case {
        const char* name;
        ExposureFrame told;
        // A lower bound in samples, so a more generous capacity passes too.
        size_t atLeast;
    };
    const Case cases[] = {
        {"the binned frame", {true, 1, 1, 765, 510, 2}, 382u * 255u},
        // A driver that counts the partial bin at the edge writes 383 by 255.
        {"a partial bin at the edge", {true, 1, 1, 765, 510, 2}, 383u * 255u},
        // Sent before any binning was set: the whole window is the largest frame it can mean.
        {"binning 0 in the exposure", {true, 1, 1, 765, 510, 0}, 765u * 510u},
    };
    for (const Case& c : cases) {
        // The current binning stays 2 in each case. For the exposure with binning 0, a capacity
        // taken from the current settings would be 382 * 255 = 97410 samples, far short of the
        // 390150 required.
        PluginState s = windowState(1, 1, 765, 510, 2);
        s.lastExposure = c.told;
        const std::optional<DriverFrame> frame = driverFrame(s);
        ASSERT_TRUE(frame.has_value()) << c.name;
        EXPECT_GE(frame->capacity, c.atLeast) << c.name;
        EXPECT_GE(frame->capacity, static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height)) << c.name;
    }
}

TEST(ReadoutPlan, NoExposureStartedUsesTheCurrentWindow)
{
    const std::optional<DriverFrame> frame = driverFrame(windowState(1, 1, 765, 510, 3));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 255);
    EXPECT_EQ(frame->height, 170);
}

TEST(ReadoutPlan, AFrameBeyondAnyAddressIsRefused)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // From the smallest to the largest int32_t is 2^32 pixels a side, so the extent itself no
    // longer fits 32 bits and has to be computed wider before it can be refused.
    EXPECT_FALSE(driverFrame(windowState(kMin, kMin, kMax, kMax, 1)).has_value());
    // Two rows are enough to be refused, and host limits of 10 by 10 do not rescue the plan: the
    // frame is judged by its own size, not by the cells written.
    EXPECT_FALSE(planReadout(windowState(kMin, 1, kMax, 2, 1), 10, 10).has_value());
}

TEST(SwapSamples, EveryLengthAndOffset)
{
    // Lengths around the 8- and 16-sample steps, from every alignment of source and target.
    std::vector<uint16_t> source(64 + 8);
    // The values run from 0x3502 to 0x7C90 without wrapping, and neither they nor their exchanged
    // forms equal 0xBEEF, so an unwritten cell cannot pass for a copied one.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint16_t>(0x0102 * (i + 1) + 0x3400);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t count = 0; count <= 64; ++count) {
            // The target starts at cell 7 - offset, moving down as the source moves up, which
            // varies their relative alignment. At least 9 guard cells remain behind the run.
            std::vector<uint16_t> target(count + 16, 0xBEEF);
            swapSamples(source.data() + offset, target.data() + (7 - offset), count);
            for (size_t i = 0; i < target.size(); ++i) {
                const bool inside = i >= 7 - offset && i < 7 - offset + count;
                // Target cell 7 - offset takes source[offset]: at offset 3, cell 4 takes
                // source[3]. The index is evaluated for inside cells alone, since it could wrap
                // below zero before the run.
                const uint16_t want = inside ? swapped(source[offset + i - (7 - offset)]) : 0xBEEF;
                ASSERT_EQ(target[i], want) << "count " << count << ", offset " << offset << ", cell " << i;
            }
        }
    }
}

TEST(SwapSamples, ExchangesTheTwoBytes)
{
    // The expected values are written out, so this test does not depend on the helper that the
    // other tests compare with.
    const uint16_t in[] = {0x3412, 0x00FF, 0xFF00, 0xABCD};
    uint16_t out[4] = {};
    swapSamples(in, out, 4);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], 0xFF00);
    EXPECT_EQ(out[2], 0x00FF);
    EXPECT_EQ(out[3], 0xCDAB);
}

// A test calls makeFrame and makeRows, then passes frame, frameWidth and rows to copySwapped and
// reads the result in storage. The frame holds exchanged samples, so a correct copy yields plain
// pattern values.
class CopySwapped : public ::testing::Test {
protected:
    // As a pattern this value would need column 421, which no frame here reaches, so a guard cell
    // cannot be mistaken for a copied sample.
    static constexpr uint16_t kGuard = 0xA5A5;
    static constexpr int32_t kGuardCells = 5;

    // The frame the driver wrote: each sample its row and column, bytes exchanged.
    void makeFrame(int32_t width, int32_t height)
    {
        frameWidth = width;
        frame.resize(static_cast<size_t>(width) * height);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
                frame[static_cast<size_t>(r) * width + c] = swapped(pattern(r, c));
    }
    // The host's rows: `cells` cells each, then a guard; and guard rows after them.
    void makeRows(int32_t rowCount, int32_t cells)
    {
        // Storage is complete before the row pointers are taken; resizing it or a row later would
        // leave them dangling.
        storage.assign(rowCount, std::vector<uint16_t>(cells + kGuardCells, kGuard));
        rows.clear();
        for (auto& row : storage)
            rows.push_back(row.data());
    }

    int32_t frameWidth = 0;
    std::vector<uint16_t> frame;
    std::vector<std::vector<uint16_t>> storage;
    std::vector<uint16_t*> rows;
};

TEST_F(CopySwapped, TheTopLeftCellsOfTheFrameByItsRowLength)
{
    makeFrame(382, 255);
    makeRows(260, 100);
    // The row length 382 differs from the 100 cells copied: stepping by 100 would start row 1 at
    // column 100 of row 0. Rows 255 to 259 have valid pointers but lie past the height, so they
    // must keep the guard.
    copySwapped(frame.data(), frameWidth, rows.data(), 100, 255);
    for (int32_t r = 0; r < 260; ++r) {
        for (int32_t c = 0; c < 100 + kGuardCells; ++c) {
            const uint16_t want = (r < 255 && c < 100) ? pattern(r, c) : kGuard;
            ASSERT_EQ(storage[r][c], want) << "row " << r << ", column " << c;
        }
    }
}

TEST_F(CopySwapped, TheLastCellComesFromTheLastSample)
{
    makeFrame(382, 255);
    makeRows(255, 382);
    copySwapped(frame.data(), frameWidth, rows.data(), 382, 255);
    // The index is 254 * 382 + 381 = 97409, the last of 97410 samples.
    EXPECT_EQ(storage[254][381], swapped(frame.back()));
    EXPECT_EQ(storage[1][0], swapped(frame[382])) << "row 2 starts at sample w";
    EXPECT_EQ(storage[254][382], kGuard);
}

TEST_F(CopySwapped, NothingForAnEmptyExtentAndNullRowsSkipped)
{
    makeFrame(16, 4);
    makeRows(4, 16);
    copySwapped(frame.data(), frameWidth, rows.data(), 0, 4);
    copySwapped(frame.data(), frameWidth, rows.data(), 16, 0);
    // Negative extents must be handled as signed numbers; converted to unsigned they would become
    // huge counts.
    copySwapped(frame.data(), frameWidth, rows.data(), -1, -1);
    for (const auto& row : storage)
        for (uint16_t cell : row)
            ASSERT_EQ(cell, kGuard);
    // Only the pointer is cleared; storage[2] remains and can show that nothing reached it.
    rows[2] = nullptr;
    copySwapped(frame.data(), frameWidth, rows.data(), 16, 4);
    EXPECT_EQ(storage[1][15], pattern(1, 15));
    EXPECT_EQ(storage[2][0], kGuard);
    // A null row still uses up its row of the frame, so row 3 receives 0x0600 and not the samples
    // of row 2.
    EXPECT_EQ(storage[3][0], pattern(3, 0));
}
}   // namespace orvantelle
