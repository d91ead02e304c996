// The simulated sky: where the stars stand, how much light each pixel gets through the optics,
// a flat panel's light, and what a frame holds once noise, binning, window and clipping have
// been applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "interface/driver_protocol.h"
#include "simulator/sky_model.h"

namespace orvantelle {

using namespace sim;

namespace {

// A request for the whole 768 x 512 sensor, with window bounds that count from 1 and include both
// ends. The seed and frame index are fixed at 1, so two calls with equal arguments ask for the
// same noise. The shutter and the panel keep their defaults, so a test that wants a dark or a flat
// sets them itself. A bin that does not divide the sensor is allowed: bin 3 gives 256 x 170
// samples and leaves two rows out.
FrameRequest fullFrame(int64_t exposedMs, int32_t bin = 1)
{
    FrameRequest r;
    r.x1 = 1;
    r.x2 = 768;
    r.y1 = 1;
    r.y2 = 512;
    r.binX = r.binY = bin;
    r.exposedMs = exposedMs;
    r.seed = 1;
    r.frameIndex = 1;
    return r;
}

// The window reaches halfSize pixels to each side of the star's truncated position, so it is 2 *
// halfSize + 1 wide: 17 pixels for a half size of 8. Nothing clamps it to the sensor, so the star
// must stand far enough from the edges. A half size of 8 fits any star of the 768 x 512 field,
// whose stars lie within 9..760 and 9..504.
FrameRequest windowAround(const Star& star, int32_t halfSize, int32_t bin, int64_t exposedMs)
{
    FrameRequest r = fullFrame(exposedMs, bin);
    r.x1 = static_cast<int32_t>(star.x) - halfSize;
    r.x2 = static_cast<int32_t>(star.x) + halfSize;
    r.y1 = static_cast<int32_t>(star.y) - halfSize;
    r.y2 = static_cast<int32_t>(star.y) + halfSize;
    return r;
}

// The largest deviation the bounded noise allows from the noise-free value: six standard
// deviations of the shot noise of each sensor pixel and of the read noise, plus the rounding.
double noiseBound(double expected, int32_t pixelsInBox)
{
    // Whatever lies above the nominal bias counts as charge, and the max keeps the square root
    // away from a negative value. For 100 ADU of charge in a box of 4 pixels the shot term is 10 *
    // 2 = 20 before the factor of six. A deviate stays strictly inside -6..6, so this is a hard
    // limit and no sample may pass it, however many are drawn.
    const double charge = std::max(expected - kBiasLevel, 0.0);
    return 6.0 * (std::sqrt(charge) * std::sqrt(static_cast<double>(pixelsInBox)) + kReadNoise) + 0.5;
}

}  // namespace

// Positions and fluxes are compared with exact equality, not with a tolerance: frames can only
// repeat to the last count if the field they are drawn from repeats to the last bit.
TEST(SimulatorStarField, IsFixedBySeedAndSensor)
{
    const std::vector<Star> a = makeStarField(1, 768, 512);
    const std::vector<Star> b = makeStarField(1, 768, 512);
    const std::vector<Star> other = makeStarField(2, 768, 512);
    ASSERT_EQ(a.size(), static_cast<size_t>(kDefaultStarCount));
    // This has to stop the test when the sizes differ, because the loop below reads the other
    // field at the indices of the first.
    ASSERT_EQ(other.size(), a.size());
    int samePlace = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << "star " << i;
        EXPECT_EQ(a[i].y, b[i].y) << "star " << i;
        EXPECT_EQ(a[i].flux, b[i].flux) << "star " << i;
        // The comparison adds 0 or 1. Both coordinates must agree to count as the same place, so
        // two stars that merely share a column do not matter.
        samePlace += a[i].x == other[i].x && a[i].y == other[i].y;
    }
    EXPECT_EQ(samePlace, 0) << "another seed must give another field";
}

// The limits leave 8 pixels between a star and each edge: 1 + 8 = 9 on the near sides, 768 - 8 =
// 760 and 512 - 8 = 504 on the far ones. Other tests lean on this margin when they cut windows
// around a star or expect its whole light on the sensor.
TEST(SimulatorStarField, StarsAreWholeSeparateSpotsWithSomeBright)
{
    const std::vector<Star> stars = makeStarField(1, 768, 512);
    for (size_t i = 0; i < stars.size(); ++i) {
        const Star& s = stars[i];
        EXPECT_GE(s.x, 9.0) << "star " << i;
        EXPECT_LE(s.x, 760.0) << "star " << i;
        EXPECT_GE(s.y, 9.0) << "star " << i;
        EXPECT_LE(s.y, 504.0) << "star " << i;
        // The bright stars come first in the list. Tests that need a strong signal take stars[0],
        // and the sensor test checks the defect columns against these first entries, so the order
        // is part of what makeStarField promises.
        if (static_cast<int>(i) < kBrightStarCount) {
            EXPECT_GE(s.flux, 150000.0) << "bright star " << i;
            EXPECT_LE(s.flux, 450000.0) << "bright star " << i;
        } else {
            EXPECT_GE(s.flux, 1000.0) << "faint star " << i;
            EXPECT_LE(s.flux, 60000.0) << "faint star " << i;
        }
        // Each new star is measured against those before it, which covers each pair once.
        for (size_t j = 0; j < i; ++j)
            EXPECT_GE(std::hypot(s.x - stars[j].x, s.y - stars[j].y), kMinStarSeparation) << "stars " << j << ", " << i;
    }
}

// Small sensors cannot keep the usual margin: at 16 pixels the near limit of 9 would already lie
// past the far limit of 16 - 8 = 8. So only two things are asked here, that the full number of
// stars comes back and that each stands on the sensor.
TEST(SimulatorStarField, StaysOnAnySensor)
{
    struct Case { int32_t width, height; };
    const Case cases[] = {{16, 16}, {4096, 16}, {100, 4096}, {320, 240}};
    for (const Case& c : cases) {
        const std::vector<Star> stars = makeStarField(7, c.width, c.height);
        EXPECT_EQ(stars.size(), static_cast<size_t>(kDefaultStarCount)) << c.width << " x " << c.height;
        for (const Star& s : stars) {
            EXPECT_TRUE(s.x >= 1.0 && s.x <= c.width && s.y >= 1.0 && s.y <= c.height)
                << c.width << " x " << c.height << ": star at " << s.x << ", " << s.y;
        }
    }
}

// The spot is rebuilt from its pixels through three moments: the sum gives the flux, the mean the
// position and the second moment the width. A spot that is cut off too early, shifted by half a
// pixel or sampled at pixel centres instead of integrated would fail one of them.
TEST(SimulatorSky, AStarSpotHoldsItsWholeFluxWithTheSpreadOfItsGaussian)
{
    const Scene one{{{100.3, 50.7, 20000.0}}};
    const int64_t ms = 500;
    // An empty scene gives the dark current and the sky for the same time. Both are the same at
    // each pixel of a perfect sensor, so this one value can be subtracted everywhere and leaves
    // the star's light alone.
    const double background = expectedCharge(Scene{}, 100, 50, ms, true);
    double sum = 0.0, sumX = 0.0, sumXX = 0.0;
    double peak = 0.0;
    int32_t peakX = 0, peakY = 0;
    // The square reaches about 20 pixels from the star on each side, wide enough that the sum
    // misses less than the 1e-3 allowed below.
    for (int32_t y = 30; y <= 70; ++y) {
        for (int32_t x = 80; x <= 120; ++x) {
            const double light = expectedCharge(one, x, y, ms, true) - background;
            sum += light;
            sumX += light * x;
            sumXX += light * x * x;
            if (light > peak) {
                peak = light;
                peakX = x;
                peakY = y;
            }
        }
    }
    EXPECT_NEAR(sum, 20000.0 * 0.5, 1e-3) << "the flux grows with the time exposed and none is lost";
    EXPECT_NEAR(sumX / sum, 100.3, 1e-6);
    // A Gaussian integrated over pixels spreads by sigma^2 plus the pixel's own 1/12.
    const double variance = sumXX / sum - (sumX / sum) * (sumX / sum);
    EXPECT_NEAR(variance, kPsfSigma * kPsfSigma + 1.0 / 12.0, 1e-3);
    // Pixel n is centred on n and covers n - 0.5 to n + 0.5. So 100.3 falls in pixel 100 and 50.7
    // in pixel 51, the same as rounding to the nearest whole number.
    EXPECT_EQ(peakX, 100);
    EXPECT_EQ(peakY, 51);
}

TEST(SimulatorSky, ChargeGrowsWithTimeAndTheClosedShutterKeepsOnlyTheDarkCurrent)
{
    const Scene stars{makeStarField(1, 768, 512)};   // a perfect sensor: the sky alone
    const Star& bright = stars.stars[0];
    // Rounding, not truncating, finds the pixel that holds the star's centre: a star at 50.7
    // belongs to pixel 51.
    const int32_t x = static_cast<int32_t>(std::lround(bright.x));
    const int32_t y = static_cast<int32_t>(std::lround(bright.y));
    EXPECT_DOUBLE_EQ(expectedCharge(stars, x, y, 2000, true), 2.0 * expectedCharge(stars, x, y, 1000, true));
    EXPECT_GT(expectedCharge(stars, x, y, 1000, true), 10000.0) << "a bright star";
    // One second makes the charge equal to the rate itself. The pixel is the one under the bright
    // star, so a closed shutter must remove the star as well as the sky.
    EXPECT_DOUBLE_EQ(expectedCharge(stars, x, y, 1000, false), kDarkRate);
    // Equality here needs the spots to end: no star's tail may add more than rounding error to
    // pixel 1, 1.
    EXPECT_DOUBLE_EQ(expectedCharge(stars, 1, 1, 1000, true), kDarkRate + kSkyRate) << "a corner far from any star";
    // No time gives no charge at all even with the shutter open. It also shows that expectedCharge
    // leaves the bias out; expectedSample and the renderer add it.
    EXPECT_EQ(expectedCharge(stars, x, y, 0, true), 0.0);
}

// The size is the inclusive span divided by the bin, rounded down. Columns 10..200 are 191 pixels,
// so bin 2 gives 95 samples and drops the last column; rows 20..100 are 81 pixels and give 40. A
// window narrower than its bin gives 0, not an error, so callers must cope with an empty frame.
TEST(SimulatorSky, FrameSizeKeepsWholeBoxesOnly)
{
    struct Case { int32_t x1, x2, y1, y2, bin, width, height; };
    const Case cases[] = {
        {1, 768, 1, 512, 1, 768, 512},
        {1, 765, 1, 510, 2, 382, 255},
        {1, 765, 1, 510, 3, 255, 170},
        {10, 200, 20, 100, 2, 95, 40},
        {1, 768, 1, 512, 4, 192, 128},
        {5, 5, 7, 7, 1, 1, 1},
        {5, 5, 7, 8, 2, 0, 1},   // one column cannot fill a box of two
    };
    for (const Case& c : cases) {
        const FrameRequest r{.x1 = c.x1, .x2 = c.x2, .y1 = c.y1, .y2 = c.y2, .binX = c.bin, .binY = c.bin};
        EXPECT_EQ(frameWidth(r), c.width) << c.x1 << ".." << c.x2 << " bin " << c.bin;
        EXPECT_EQ(frameHeight(r), c.height) << c.y1 << ".." << c.y2 << " bin " << c.bin;
    }
}

// The reference is built from unbinned samples of the same window: the bias is taken off each, the
// charges are added up box by box, and one bias is put back. The binned sample must match it to
// 1e-6, so expectedSample has to sum the light per sensor pixel and may not take the optics or the
// star once for a whole box.
TEST(SimulatorSky, BinningSumsTheChargesOfEachBoxAndAddsTheBiasOnce)
{
    const Scene stars = makeScene(768, 512);
    // Short enough that no box of a bright star saturates, whatever the binning. The light of
    // the sky and the stars, then of a panel, each through the optics pixel by pixel.
    FrameRequest sky = windowAround(stars.stars[3], 12, 1, 50);
    FrameRequest panel = sky;
    panel.panel = {true, 9000.0};
    // 9000 ADU/s for 0.1 s is 900 ADU per pixel before the optics, at most 14400 plus a little
    // dark current in a box of 4 x 4.
    panel.exposedMs = 100;
    // A window on a dust shadow, where the optics change most from pixel to pixel.
    FrameRequest dust = panel;
    dust.x1 = static_cast<int32_t>(stars.optics.dust[1].x) - 12;
    // That makes 25 pixels a side, which none of the bins 2 to 4 divides. The boxes at the end are
    // incomplete and the frame leaves them out.
    dust.x2 = dust.x1 + 24;
    dust.y1 = static_cast<int32_t>(stars.optics.dust[1].y) - 12;
    dust.y2 = dust.y1 + 24;
    for (const FrameRequest& unbinned : {sky, panel, dust}) {
        for (int32_t bin = 2; bin <= 4; ++bin) {
            FrameRequest binned = unbinned;
            binned.binX = binned.binY = bin;
            for (int32_t r = 1; r <= frameHeight(binned); ++r) {
                for (int32_t c = 1; c <= frameWidth(binned); ++c) {
                    double charges = 0.0;
                    for (int32_t dy = 0; dy < bin; ++dy) {
                        for (int32_t dx = 0; dx < bin; ++dx) {
                            // The unbinned sample that belongs to one pixel of the box, counted
                            // from 1. With bin 3, the second box starts at column (2 - 1) * 3 + 0
                            // + 1 = 4 and ends at column 6.
                            const int32_t column = (c - 1) * bin + dx + 1;
                            const int32_t row = (r - 1) * bin + dy + 1;
                            charges += expectedSample(stars, unbinned, column, row)
                                - biasLevel(stars.sensor, unbinned.x1 + column - 1, unbinned.y1 + row - 1);
                        }
                    }
                    // The bias depends on the place on the sensor, so it matters which pixel of
                    // the box supplies it: the first one, at the lowest column and row. With bin 3
                    // and a window from column 100, the second box takes the bias of column 103.
                    const double bias = biasLevel(stars.sensor, binned.x1 + (c - 1) * bin, binned.y1 + (r - 1) * bin);
                    // Clipping would break the sum, since a clipped sample no longer tells its
                    // charge. The test stops here if a changed scene or time brings a box to
                    // saturation, before the comparison could mislead.
                    ASSERT_LT(bias + charges, kSaturation);
                    ASSERT_NEAR(expectedSample(stars, binned, c, r), bias + charges, 1e-6)
                        << (unbinned.panel.on ? "panel" : "sky") << " at " << unbinned.x1 << ", " << unbinned.y1
                        << ", bin " << bin << ", column " << c << ", row " << r;
                }
            }
        }
    }
}

TEST(SimulatorSky, AStarIsSeenWhereFrameCoordinateSaysInAnyWindowAndBinning)
{
    // The corners x1 and y1 are mostly chosen so that the star does not sit at the same place
    // within its box from case to case. That brings out an error of one pixel or half a box in the
    // conversion from sensor to frame coordinates.
    struct Case { Star star; int32_t x1, y1, bin; };
    const Case cases[] = {
        {{200.0, 150.0, 50000.0}, 180, 130, 1},
        {{200.37, 150.81, 50000.0}, 181, 133, 2},
        {{200.37, 150.81, 50000.0}, 170, 120, 3},
        {{64.2, 33.25, 50000.0}, 41, 12, 4},
        {{64.2, 33.25, 50000.0}, 64, 33, 2},   // the window's corner lies inside the spot
    };
    for (const Case& c : cases) {
        const Scene one{{c.star}};
        FrameRequest r = fullFrame(400, c.bin);
        r.x1 = c.x1;
        r.y1 = c.y1;
        // Forty whole boxes each way, so the frame is 40 x 40 samples at any bin and its last box
        // ends exactly at the window's edge.
        r.x2 = c.x1 + 40 * c.bin - 1;
        r.y2 = c.y1 + 40 * c.bin - 1;
        // The scene has a perfect sensor, so the bias is flat and is added once per sample, while
        // the dark current and the sky of 0.4 s grow with the bin * bin pixels in the box.
        const double background = kBiasLevel + (kDarkRate + kSkyRate) * 0.4 * c.bin * c.bin;
        double sum = 0.0, sumC = 0.0, sumR = 0.0;
        double peak = 0.0;
        int32_t peakC = 0, peakR = 0;
        for (int32_t row = 1; row <= frameHeight(r); ++row) {
            for (int32_t column = 1; column <= frameWidth(r); ++column) {
                const double light = expectedSample(one, r, column, row) - background;
                sum += light;
                sumC += light * column;
                sumR += light * row;
                if (light > peak) {
                    peak = light;
                    peakC = column;
                    peakR = row;
                }
            }
        }
        const std::string name = "star at " + std::to_string(c.star.x) + ", " + std::to_string(c.star.y) + ", bin " +
                                 std::to_string(c.bin) + ", origin " + std::to_string(c.x1) + ", " + std::to_string(c.y1);
        // The brightest sample is the box that holds the star's centre pixel.
        EXPECT_EQ(peakC, (static_cast<int32_t>(std::lround(c.star.x)) - c.x1) / c.bin + 1) << name;
        EXPECT_EQ(peakR, (static_cast<int32_t>(std::lround(c.star.y)) - c.y1) / c.bin + 1) << name;
        // Only with 8 pixels between the window's corner and the star is the whole spot in the
        // frame, so that its centroid and its sum mean something. The last case, with its corner
        // at 64, 33 and its star at 64.2, 33.25, fails this and takes the other branch.
        if (c.x1 < c.star.x - 8 && c.y1 < c.star.y - 8) {
            // Boxes wider than the spot's core shift the centroid a little, as on a real sensor.
            EXPECT_NEAR(sumC / sum, frameCoordinate(c.star.x, r.x1, c.bin), 0.03) << name;
            EXPECT_NEAR(sumR / sum, frameCoordinate(c.star.y, r.y1, c.bin), 0.03) << name;
            EXPECT_NEAR(sum, c.star.flux * 0.4, 1e-3) << name << ": the whole flux in the frame";
        } else {
            // The star gives 50000 * 0.4 = 20000 ADU in all, and less than 18000 may arrive. Light
            // that falls outside the window must be lost, not folded into the first row or column.
            EXPECT_LT(sum, c.star.flux * 0.4 * 0.9) << name << ": the window cuts the spot";
        }
    }
}

TEST(SimulatorSky, SamplesClipAtSaturation)
{
    const Scene stars = makeScene(768, 512);
    // A step of three runs the loop for bin 1 and bin 4 only: a single pixel that overflows by
    // itself, and a box whose sum does.
    for (int32_t bin = 1; bin <= 4; bin += 3) {
        const FrameRequest r = windowAround(stars.stars[0], 8, bin, 20000);
        const std::vector<uint16_t> frame = renderFrame(stars, r);
        const uint16_t top = *std::max_element(frame.begin(), frame.end());
        EXPECT_EQ(top, kSaturation) << "bin " << bin << ": a bright star of 20 s saturates, sums do not wrap";
        double expectedTop = 0.0;
        for (int32_t row = 1; row <= frameHeight(r); ++row)
            for (int32_t column = 1; column <= frameWidth(r); ++column)
                expectedTop = std::max(expectedTop, expectedSample(stars, r, column, row));
        // The noise-free value is clipped in the same way as the rendered one. Without that, the
        // tests that compare a sample with its expected value would fail wherever a star
        // saturates.
        EXPECT_EQ(expectedTop, kSaturation) << "bin " << bin;
    }
}

// All the samples are checked against a hard limit, not a statistical one, so a single one outside
// is an error. They are counted instead of asserted one by one, since a full frame has 393216 of
// them.
TEST(SimulatorFrame, EverySampleLiesWithinItsNoiseOfTheExpectedValue)
{
    const Scene stars = makeScene(768, 512);
    struct Case { FrameRequest request; const char* name; };
    FrameRequest dark = fullFrame(400);
    dark.shutterOpen = false;
    FrameRequest window = fullFrame(300, 2);
    window.x1 = 101;
    window.x2 = 700;
    window.y1 = 51;
    window.y2 = 450;
    const Case cases[] = {{fullFrame(400), "light"}, {dark, "dark"}, {window, "window, bin 2"}, {fullFrame(250, 3), "bin 3"}};
    for (const Case& c : cases) {
        const std::vector<uint16_t> frame = renderFrame(stars, c.request);
        const int32_t w = frameWidth(c.request);
        const int32_t h = frameHeight(c.request);
        ASSERT_EQ(frame.size(), static_cast<size_t>(w) * h) << c.name;
        const int32_t boxPixels = c.request.binX * c.request.binY;
        int outside = 0;
        for (int32_t row = 1; row <= h; ++row) {
            for (int32_t column = 1; column <= w; ++column) {
                const double expected = expectedSample(stars, c.request, column, row);
                const double got = frame[static_cast<size_t>(row - 1) * w + (column - 1)];
                // The loop counts rows and columns from 1 as expectedSample does, while the frame
                // is stored row by row from 0, hence the two subtractions in the index above.
                outside += std::abs(got - expected) > noiseBound(expected, boxPixels);
            }
        }
        EXPECT_EQ(outside, 0) << c.name;
    }
}

// Binning sums the charges on the chip before the box is read: a sample carries the read noise
// once and the shot noise of the box's whole charge, whatever the binning.
TEST(SimulatorFrame, BackgroundNoiseHasTheReadAndShotNoiseOfTheCamera)
{
    struct Case {
        int32_t bin;
        double meanTolerance, sigmaTolerance;
    };
    // The tolerances widen with the bin for two reasons: the charge and its noise grow with the
    // box, and there are fewer samples to average, 24576 at bin 4 against 393216 at bin 1.
    const Case cases[] = {{1, 0.2, 0.1}, {2, 0.4, 0.3}, {4, 1.0, 0.6}};
    for (const Case& c : cases) {
        const FrameRequest r = fullFrame(2000, c.bin);
        const Scene none;   // no star, and a perfect sensor
        const std::vector<uint16_t> frame = renderFrame(none, r);
        double sum = 0.0, sumSq = 0.0;
        for (uint16_t s : frame) {
            sum += s;
            sumSq += static_cast<double>(s) * s;
        }
        const double n = static_cast<double>(frame.size());
        const double mean = sum / n;
        // The standard deviation from the mean of the squares less the square of the mean.
        // Rounding to whole counts adds about 1/12 to the variance, which the expected value
        // leaves out and the tolerance absorbs.
        const double sigma = std::sqrt(sumSq / n - mean * mean);
        const double charge = (kDarkRate + kSkyRate) * 2.0 * c.bin * c.bin;
        EXPECT_NEAR(mean, kBiasLevel + charge, c.meanTolerance) << "bin " << c.bin;
        EXPECT_NEAR(sigma, std::sqrt(kReadNoise * kReadNoise + charge), c.sigmaTolerance) << "bin " << c.bin;
    }
}

// Each sample as the model defines it, computed alone from the public pieces: the charge of its
// box, one shot-noise draw on that sum, the bias of the box's first pixel and the read noise,
// rounded and clipped. renderFrame must give exactly this, for all the shortcuts it takes.
uint16_t sampleByDefinition(const Scene& scene, const FrameRequest& r, int32_t column, int32_t row)
{
    // The first sensor pixel of the box, in sensor coordinates. For a window from 20 with bin 3,
    // column 5 starts at 20 + 4 * 3 = 32. The noise is keyed by this place and not by the column
    // in the frame, which is why a window repeats the samples of the full frame.
    const int32_t boxX = r.x1 + (column - 1) * r.binX;
    const int32_t boxY = r.y1 + (row - 1) * r.binY;
    const double charge = boxCharge(scene, r, column, row);
    // The last argument of noiseKey separates the two draws: 0 for the shot noise, 1 for the read
    // noise. With the same number for both, the two would rise and fall together and their
    // variances would no longer add. The max guards the square root, which would give NaN for a
    // charge below zero.
    const double charged =
        charge + std::sqrt(std::max(charge, 0.0)) * gaussianDeviate(noiseKey(r.seed, r.frameIndex, boxX, boxY, 0));
    const double read = kReadNoise * gaussianDeviate(noiseKey(r.seed, r.frameIndex, boxX, boxY, 1));
    // Adding 0.5 and taking the floor rounds a half upwards, also below zero. The clamp must come
    // before the conversion, because a double outside the range of uint16_t has no defined result
    // when it is cast.
    const double value = std::floor(biasLevel(scene.sensor, boxX, boxY) + charged + read + 0.5);
    return static_cast<uint16_t>(std::clamp(value, 0.0, static_cast<double>(kSaturation)));
}

TEST(SimulatorFrame, EverySampleIsWhatTheModelDefines)
{
    // A sensor with every kind of defect where a window meets it: a hot pixel on a hot column,
    // one on the dead column, one in a corner; stars across the window's edges.
    Scene defects;
    defects.sensor.width = 200;
    defects.sensor.height = 150;
    defects.sensor.columns = {{30, ColumnDefect::Hot}, {31, ColumnDefect::Dead}, {120, ColumnDefect::Hot}};
    // The list goes by row and then by column, the order that the sensor test demands of
    // makeScene. Keep that order when adding a pixel.
    defects.sensor.hotPixels = {{1, 1, 1500.0}, {30, 40, 300.0}, {31, 41, 900.0}, {77, 41, 20.0}, {200, 150, 50.0}};
    defects.stars = {{25.3, 38.6, 200000.0},
                     {31.0, 44.2, 40000.0},
                     {199.4, 149.8, 90000.0},
                     {1.2, 2.7, 5000.0},
                     {28.9, 39.1, 150000.0}};   // the last overlaps the first
    // The same sensor behind optics whose dust lies across the windows' edges and on a star.
    Scene dusty = defects;
    dusty.optics.width = 200;
    dusty.optics.height = 150;
    dusty.optics.dust = {{20.4, 33.0, 12.0, 0.05}, {26.0, 40.0, 18.5, 0.03}, {199.0, 2.0, 10.0, 0.04}};
    const Scene camera = makeScene(768, 512);
    const FlatPanel panel{true, 7000.0};
    struct Case {
        const char* name;
        const Scene* scene;
        int32_t x1, x2, y1, y2, bin;
        int64_t ms;
        bool open;
        // The rows that leave this out get a default panel and show the sky and the stars; those
        // that give the panel show its light instead.
        FlatPanel panel = {};
    };
    const Case cases[] = {
        {"defects, whole sensor", &defects, 1, 200, 1, 150, 1, 1000, true},
        {"defects, bin 2", &defects, 1, 200, 1, 150, 2, 1000, true},
        {"defects, odd window, bin 3", &defects, 20, 130, 33, 150, 3, 700, true},
        {"defects, corner, bin 4", &defects, 185, 200, 135, 150, 4, 2500, true},
        {"defects, dark", &defects, 10, 60, 30, 60, 2, 4000, false},
        {"defects, saturating", &defects, 20, 40, 30, 50, 1, 60000, true},
        {"defects, no time", &defects, 1, 50, 1, 50, 1, 0, true},
        {"the camera, bin 1", &camera, 1, 768, 1, 512, 1, 300, true},
        {"the camera, bin 4", &camera, 5, 768, 3, 510, 4, 1300, true},
        {"dusty, whole sensor", &dusty, 1, 200, 1, 150, 1, 1000, true},
        {"dusty, odd window, bin 3", &dusty, 20, 130, 33, 150, 3, 700, true},
        {"dusty, dark", &dusty, 1, 200, 1, 150, 2, 4000, false},
        {"dusty, panel, bin 1", &dusty, 1, 200, 1, 150, 1, 2000, true, panel},
        {"dusty, panel, corner, bin 4", &dusty, 185, 200, 1, 40, 4, 900, true, panel},
        {"dusty, panel, saturating", &dusty, 1, 60, 1, 60, 2, 9000, true, panel},
        {"the camera, panel, bin 1", &camera, 1, 768, 1, 512, 1, 2500, true, panel},
        {"the camera, panel, bin 2", &camera, 3, 768, 1, 511, 2, 600, true, panel},
        {"the camera, panel, shutter closed", &camera, 1, 768, 1, 512, 1, 2500, false, panel},
    };
    for (const Case& c : cases) {
        const FrameRequest r{.x1 = c.x1,
                             .x2 = c.x2,
                             .y1 = c.y1,
                             .y2 = c.y2,
                             .binX = c.bin,
                             .binY = c.bin,
                             .exposedMs = c.ms,
                             .shutterOpen = c.open,
                             .seed = 99,
                             .frameIndex = 7,
                             .panel = c.panel};
        const std::vector<uint16_t> frame = renderFrame(*c.scene, r);
        const int32_t w = frameWidth(r);
        ASSERT_EQ(frame.size(), static_cast<size_t>(w) * frameHeight(r)) << c.name;
        // The samples are compared exactly, with no tolerance. A faster way through renderFrame
        // must not move even one value across a rounding step, so the order in which it adds
        // floating-point terms can matter.
        int differ = 0;
        for (int32_t row = 1; row <= frameHeight(r); ++row)
            for (int32_t column = 1; column <= w; ++column)
                differ += frame[static_cast<size_t>(row - 1) * w + (column - 1)]
                    != sampleByDefinition(*c.scene, r, column, row);
        EXPECT_EQ(differ, 0) << c.name;
    }
}

// Rows rendered a few at a time, backwards, on two threads at once: the same frame.
TEST(SimulatorFrame, RowsRenderedInAnyOrderMakeTheSameFrame)
{
    const Scene camera = makeScene(768, 512);
    for (const int32_t bin : {1, 3}) {
        FrameRequest r = fullFrame(800, bin);
        // A window that starts at column 3 shows whether the renderer takes places from the sensor
        // or from the frame. With bin 3 it also leaves 766 columns, one more than 255 whole boxes.
        r.x1 = 3;
        const std::vector<uint16_t> whole = renderFrame(camera, r);
        const FrameRenderer renderer(camera, r);
        const int32_t w = renderer.width(), h = renderer.height();
        // Rows that no call fills keep 0xFFFF and stand out against the whole frame, whose
        // background lies far below that.
        std::vector<uint16_t> pieces(whole.size(), 0xFFFF);
        // Renders the rows from up to, but not including, to, counted from 0, in blocks of three
        // from the bottom. For rows 0..255 the blocks are 253..255, 250..252 and so on; the last
        // holds row 0 alone. Each call has a scratch vector of its own, since both threads run
        // this at once and a shared buffer would be a data race.
        auto renderBackwards = [&](int32_t from, int32_t to) {
            std::vector<double> scratch;
            for (int32_t last = to - 1; last >= from;) {
                const int32_t start = std::max(from, last - 2);
                // The pointer passed is where the block's first row belongs in the frame, so the
                // renderer writes its rows from there on and need not know about the rest of the
                // frame.
                renderer.renderRows(start, last - start + 1, pieces.data() + static_cast<size_t>(start) * w, scratch);
                last = start - 1;
            }
        };
        // The two threads share the renderer, which is const, and write to separate halves of the
        // vector. The join must come before the comparison, and before the vector and the lambda's
        // other references go out of scope.
        std::thread other(renderBackwards, 0, h / 2);
        renderBackwards(h / 2, h);
        other.join();
        EXPECT_TRUE(pieces == whole) << "bin " << bin;
    }
}

// This holds because the noise depends on the seed, the frame index and the sensor pixel, and not
// on the window or the order of drawing. A generator that ran on from sample to sample would give
// other noise as soon as the window changed.
TEST(SimulatorFrame, AWindowHoldsExactlyTheSamplesOfTheFullFrame)
{
    const Scene stars = makeScene(768, 512);
    const FrameRequest full = fullFrame(300);
    FrameRequest window = full;
    // The window is 61 x 31 pixels and is not clamped. The star must stand well inside the sensor,
    // because the comparison below uses the window's bounds as indices into the full frame.
    window.x1 = static_cast<int32_t>(stars.stars[0].x) - 20;
    window.x2 = window.x1 + 60;
    window.y1 = static_cast<int32_t>(stars.stars[0].y) - 10;
    window.y2 = window.y1 + 30;
    const std::vector<uint16_t> whole = renderFrame(stars, full);
    const std::vector<uint16_t> part = renderFrame(stars, window);
    const int32_t w = frameWidth(window);
    for (int32_t row = 0; row < frameHeight(window); ++row)
        for (int32_t column = 0; column < w; ++column)
            ASSERT_EQ(part[static_cast<size_t>(row) * w + column],
                      whole[static_cast<size_t>(window.y1 - 1 + row) * 768 + (window.x1 - 1 + column)])
                << "column " << column + 1 << ", row " << row + 1;
}

// The seed stands for a run and the index for a frame within it. Each is changed alone here, so
// that neither can be left out of the noise key unnoticed.
TEST(SimulatorFrame, NoiseIsFixedBySeedAndFrameIndex)
{
    const Scene stars = makeScene(768, 512);
    FrameRequest r = fullFrame(300, 2);
    const std::vector<uint16_t> first = renderFrame(stars, r);
    EXPECT_EQ(renderFrame(stars, r), first) << "the same frame twice";
    FrameRequest next = r;
    next.frameIndex = 2;
    FrameRequest reseeded = r;
    reseeded.seed = 2;
    for (const FrameRequest& other : {next, reseeded}) {
        const std::vector<uint16_t> frame = renderFrame(stars, other);
        size_t same = 0;
        for (size_t i = 0; i < frame.size(); ++i)
            same += frame[i] == first[i];
        // Some samples agree by chance, since the noise spans only a limited number of counts. So
        // the test asks for less than a quarter of equal samples and not for none.
        EXPECT_LT(same, frame.size() / 4) << "seed " << other.seed << ", frame " << other.frameIndex;
    }
}

TEST(SimulatorNoise, DeviatesAreBoundedWithUnitVariance)
{
    double sum = 0.0, sumSq = 0.0, lowest = 0.0, highest = 0.0;
    constexpr int kCount = 200000;
    for (int i = 0; i < kCount; ++i) {
        // The keys walk over neighbouring pixels as a frame would, 768 to a row. Keys that differ
        // by one in a single field must still give unrelated deviates, or the noise would show a
        // pattern and its variance would be off.
        const double g = gaussianDeviate(noiseKey(3, 1, i % 768, i / 768, 0));
        sum += g;
        sumSq += g * g;
        lowest = std::min(lowest, g);
        highest = std::max(highest, g);
    }
    // The mean of 200000 independent draws of unit variance scatters by about 1 / sqrt(200000) =
    // 0.0022, so 0.01 leaves more than four times that. The keys are fixed, so the result is the
    // same in each run.
    EXPECT_NEAR(sum / kCount, 0.0, 0.01);
    EXPECT_NEAR(sumSq / kCount, 1.0, 0.01);
    // The limits hold for any key: the smallest sum is 12 * 0.5 / 65536, just above 0, and the
    // largest just below 12. Less 6, the deviate stays strictly between -6 and 6, and noiseBound
    // rests on this.
    EXPECT_GT(lowest, -6.0);
    EXPECT_LT(highest, 6.0);
    EXPECT_LT(lowest, -3.5) << "the tails are there";
    EXPECT_GT(highest, 3.5);
}

// The deviate is defined as twelve (u + 0.5) / 65536 added one by one, minus 6; whatever way it
// is computed, it is that value to the last bit.
TEST(SimulatorNoise, TheDeviateIsTheSumOfItsTwelveUniformsExactly)
{
    int differ = 0;
    for (uint64_t i = 0; i < 300000; ++i) {
        const uint64_t key = noiseKey(5, i / 1000, static_cast<int32_t>(i % 1000), static_cast<int32_t>(i / 7), i % 2);
        // A copy, because splitMix64 moves the state on with each draw while the key itself is
        // still needed for the call to gaussianDeviate below.
        uint64_t state = key;
        double sum = 0.0;
        // Three draws of 64 bits, each cut into four parts of 16 bits from the lowest up, make the
        // twelve uniforms.
        for (int draw = 0; draw < 3; ++draw) {
            const uint64_t bits = splitMix64(state);
            for (int part = 0; part < 4; ++part)
                sum += (static_cast<double>((bits >> (16 * part)) & 0xFFFF) + 0.5) / 65536.0;
        }
        // Equality to the last bit is a fair demand. Each term is an odd number divided by 131072
        // and the sum stays below 12, so a double holds each partial sum exactly and the order of
        // adding makes no difference.
        differ += gaussianDeviate(key) != sum - 6.0;
    }
    EXPECT_EQ(differ, 0);
}

TEST(SimulatorSky, SamplesTravelWithTheirBytesExchanged)
{
    // Exchanging twice gives the value back, so one function can serve both ends. The second value
    // shows that a byte of ones moves up whole and leaves zeros behind.
    EXPECT_EQ(protocol::exchangeSampleBytes(0x3412), 0x1234);
    EXPECT_EQ(protocol::exchangeSampleBytes(0x00FF), 0xFF00);
}

TEST(SimulatorSensor, ThePatternIsFixedAndHoldsSomeHundredHotPixelsAndAFewBadColumns)
{
    const Scene scene = makeScene(768, 512);
    const Scene again = makeScene(768, 512);
    const SensorPattern& p = scene.sensor;
    EXPECT_EQ(p.hotPixels.size(), again.sensor.hotPixels.size());
    // The loop stops at the shorter list, so when the sizes differ the test reports it and goes on
    // without reading past an end.
    for (size_t i = 0; i < std::min(p.hotPixels.size(), again.sensor.hotPixels.size()); ++i)
        EXPECT_TRUE(p.hotPixels[i].x == again.sensor.hotPixels[i].x && p.hotPixels[i].y == again.sensor.hotPixels[i].y
                    && p.hotPixels[i].rate == again.sensor.hotPixels[i].rate)
            << "hot pixel " << i;
    EXPECT_GE(p.hotPixels.size(), 100u);
    // One hot pixel per kPixelsPerHotPixel is the upper limit; the number found may be lower.
    EXPECT_LE(p.hotPixels.size(), static_cast<size_t>(768 * 512 / kPixelsPerHotPixel));
    for (size_t i = 0; i < p.hotPixels.size(); ++i) {
        const HotPixel& h = p.hotPixels[i];
        EXPECT_TRUE(h.x >= 1 && h.x <= 768 && h.y >= 1 && h.y <= 512) << "hot pixel " << i;
        EXPECT_TRUE(h.rate >= kHotPixelLeastRate && h.rate <= kHotPixelGreatestRate) << "hot pixel " << i;
        if (i > 0) {
            // Strictly rising by row and then by column, which rules out the same pixel twice as
            // well as disorder.
            EXPECT_TRUE(p.hotPixels[i - 1].y < h.y || (p.hotPixels[i - 1].y == h.y && p.hotPixels[i - 1].x < h.x))
                << "hot pixels " << i - 1 << " and " << i << " are sorted and distinct";
        }
    }
    ASSERT_EQ(p.columns.size(), static_cast<size_t>(kHotColumnCount + kDeadColumnCount));
    int dead = 0;
    for (const DefectColumn& c : p.columns) {
        dead += c.kind == ColumnDefect::Dead;
        // A defect column must pass a bright star by more than kStampRadius, so that no part of
        // its spot falls on a hot or dead column. The faint stars are not checked and may be
        // crossed.
        for (int i = 0; i < kBrightStarCount; ++i)
            EXPECT_GT(std::abs(c.x - std::lround(scene.stars[static_cast<size_t>(i)].x)), kStampRadius)
                << "column " << c.x << " crosses bright star " << i;
    }
    EXPECT_EQ(dead, kDeadColumnCount);
    const SensorPattern other = makeScene(640, 480).sensor;
    // The sizes must be compared first: std::equal takes its length from the first range only and
    // would otherwise read past the end of the second.
    const bool samePlaces = other.hotPixels.size() == p.hotPixels.size()
        && std::equal(other.hotPixels.begin(), other.hotPixels.end(), p.hotPixels.begin(),
                      [](const HotPixel& a, const HotPixel& b) { return a.x == b.x && a.y == b.y; });
    EXPECT_FALSE(samePlaces) << "another sensor size is another sensor";
}

TEST(SimulatorSensor, HotPixelsAndHotColumnsGrowWithTimeAndADeadColumnStaysAtTheBias)
{
    const Scene scene = makeScene(768, 512);
    const HotPixel& hot = scene.sensor.hotPixels.front();
    for (int64_t ms : {1000, 4000}) {
        const double t = static_cast<double>(ms) / 1000.0;
        // A hot pixel may lie on a defect column, where the column changes its charge too: a hot
        // column adds to it and a dead one removes it. The simple sum of the dark rate and the
        // pixel's own rate is only checked away from those columns.
        const bool onColumn = std::any_of(scene.sensor.columns.begin(), scene.sensor.columns.end(),
                                          [&](const DefectColumn& c) { return c.x == hot.x; });
        if (!onColumn) {
            EXPECT_DOUBLE_EQ(expectedCharge(scene, hot.x, hot.y, ms, false), (kDarkRate + hot.rate) * t);
        }
        for (const DefectColumn& c : scene.sensor.columns) {
            // Going down from row 1, the search ends at the first row of this column without a hot
            // pixel, so the charge below comes from the column alone.
            int32_t y = 1;   // a row where the column has no hot pixel of its own
            while (std::any_of(scene.sensor.hotPixels.begin(), scene.sensor.hotPixels.end(),
                               [&](const HotPixel& h) { return h.x == c.x && h.y == y; }))
                ++y;
            const double want = c.kind == ColumnDefect::Dead ? 0.0 : (kDarkRate + kHotColumnRate) * t;
            EXPECT_DOUBLE_EQ(expectedCharge(scene, c.x, y, ms, false), want) << "column " << c.x << ", " << ms << " ms";
            if (c.kind == ColumnDefect::Dead) {
                EXPECT_EQ(expectedCharge(scene, c.x, y, ms, true), 0.0) << "a dead column sees no light either";
            }
        }
    }
}

TEST(SimulatorSensor, TheBiasRisesSlightlyAcrossAndDownTheSensor)
{
    const SensorPattern sensor = makeScene(768, 512).sensor;
    EXPECT_DOUBLE_EQ(biasLevel(sensor, 1, 1), kBiasLevel);
    // The rise is measured from the first pixel to the last, so column 1 has exactly the nominal
    // bias and column 768 the full kBiasRiseAcross. The rows do the same with kBiasRiseDown.
    EXPECT_DOUBLE_EQ(biasLevel(sensor, 768, 1), kBiasLevel + kBiasRiseAcross);
    EXPECT_DOUBLE_EQ(biasLevel(sensor, 1, 512), kBiasLevel + kBiasRiseDown);
    EXPECT_DOUBLE_EQ(biasLevel(SensorPattern{}, 768, 512), kBiasLevel) << "a perfect sensor has a flat bias";

    // A bias frame (no time, no charge) shows the gradient through its noise: the mean of the
    // last columns lies kBiasRiseAcross above that of the first ones.
    FrameRequest bias = fullFrame(0);
    bias.shutterOpen = false;
    const std::vector<uint16_t> frame = renderFrame(makeScene(768, 512), bias);
    // The mean of the columns from and to and all between them, counted from 1, over all 512 rows.
    // Nine columns make 4608 samples, enough to average the read noise down far below the
    // tolerance of 0.5.
    auto columnsMean = [&](int32_t from, int32_t to) {
        double sum = 0;
        for (int32_t y = 0; y < 512; ++y)
            for (int32_t x = from; x <= to; ++x)
                sum += frame[static_cast<size_t>(y) * 768 + static_cast<size_t>(x - 1)];
        return sum / (512.0 * (to - from + 1));
    };
    // The two groups are centred on columns 764 and 5, which lie 759 apart, while the full rise
    // spans the 767 steps from column 1 to column 768.
    EXPECT_NEAR(columnsMean(760, 768) - columnsMean(1, 9), kBiasRiseAcross * (759.0 / 767.0), 0.5);
}

TEST(SimulatorSensor, DarksOfTwoRunsDifferInNoiseAndAMasterDarkRemovesTheirPattern)
{
    const Scene scene = makeScene(768, 512);
    FrameRequest dark = fullFrame(10000);
    dark.shutterOpen = false;
    // Eight darks of one run make the master; a dark of another run (another noise seed) is
    // calibrated with it.
    std::vector<double> master(static_cast<size_t>(768) * 512, 0.0);
    // The sum of eight frames, each divided by 8, is the mean frame. It keeps the hot pixels and
    // the bias gradient, and its noise variance is an eighth of that of one dark.
    for (uint64_t index = 1; index <= 8; ++index) {
        FrameRequest r = dark;
        r.seed = 11;
        r.frameIndex = index;
        const std::vector<uint16_t> f = renderFrame(scene, r);
        for (size_t i = 0; i < f.size(); ++i)
            master[i] += f[i] / 8.0;
    }
    FrameRequest other = dark;
    other.seed = 12;
    const std::vector<uint16_t> night = renderFrame(scene, other);
    // This repeats the master's first frame: the same seed and index 1, which fullFrame sets. The
    // night's dark differs from it in the seed alone, so any difference between the two comes from
    // the seed.
    FrameRequest first = dark;
    first.seed = 11;
    const std::vector<uint16_t> sameIndex = renderFrame(scene, first);
    size_t same = 0;
    for (size_t i = 0; i < night.size(); ++i)
        same += night[i] == sameIndex[i];
    EXPECT_LT(same, night.size() / 4) << "the first frame of two runs is not the same frame";

    // Pixel 2, 2 stands for an ordinary pixel, so it must not be a hot pixel or lie on a defect
    // column.
    const double background = expectedCharge(scene, 2, 2, 10000, false);
    int hotSeen = 0;
    for (const HotPixel& h : scene.sensor.hotPixels) {
        const size_t at = static_cast<size_t>(h.y - 1) * 768 + static_cast<size_t>(h.x - 1);
        const double expected = expectedSample(scene, other, h.x, h.y);
        // Pixels near saturation are left out of this count, and the others count when they stand
        // more than 100 ADU above the ordinary dark level.
        if (expected < kSaturation - 1000)
            hotSeen += night[at] > biasLevel(scene.sensor, h.x, h.y) + background + 100;
        // What remains after the subtraction is noise: the night's and the master's.
        const double sigma = std::sqrt(expected - biasLevel(scene.sensor, h.x, h.y) + kReadNoise * kReadNoise);
        // The difference of two independent values has the sum of their variances: one dark and an
        // eighth of one, so sigma grows by sqrt(1.125), about 1.06. The last 1.0 makes room for
        // rounding.
        EXPECT_LT(std::abs(night[at] - master[at]), 6.0 * sigma * std::sqrt(1.0 + 1.0 / 8.0) + 1.0)
            << "hot pixel at " << h.x << ", " << h.y;
    }
    EXPECT_GT(hotSeen, 100) << "the hot pixels stand out of the dark";
}

TEST(SimulatorOptics, TheFalloffIsOneAtTheCentreFourFifthsInTheCornersAndSymmetric)
{
    struct Case {
        int32_t width, height;
    };
    const Case cases[] = {{768, 512}, {769, 513}, {16, 16}, {9576, 6388}, {4096, 17}};
    for (const Case& c : cases) {
        const int32_t w = c.width, h = c.height;
        const Optics optics = makeOptics(kSkySeed, w, h);
        const std::string name = std::to_string(w) + " x " + std::to_string(h);
        // An odd sensor has a pixel at its centre; an even one's centre lies between pixels.
        if (w % 2 == 1 && h % 2 == 1) {
            // Exactly 1, since here the distance from the centre is zero and nothing is left to
            // round.
            EXPECT_EQ(vignetting(optics, (w + 1) / 2, (h + 1) / 2), 1.0) << name;
        }
        // On an even sensor this takes the pixel just before the centre: 384 of 768, half a pixel
        // short of 384.5. Its value may therefore lie a little below 1, and it serves as the
        // greatest value allowed below.
        const double centre = vignetting(optics, (w + 1) / 2, (h + 1) / 2);
        EXPECT_GT(centre, 0.998) << name;
        const int32_t corners[4][2] = {{1, 1}, {w, 1}, {1, h}, {w, h}};
        for (const auto& corner : corners)
            EXPECT_NEAR(vignetting(optics, corner[0], corner[1]), kCornerIllumination, 1e-12)
                << name << ", corner " << corner[0] << ", " << corner[1];
        int asymmetric = 0, outOfRange = 0, rising = 0;
        // About forty points each way keep the large sensors quick. The max is needed because 16 /
        // 41 is 0 in whole numbers, and a step of 0 would never end the loops.
        const int32_t stepX = std::max(1, w / 41), stepY = std::max(1, h / 37);
        for (int32_t y = 1; y <= h; y += stepY) {
            for (int32_t x = 1; x <= w; x += stepX) {
                const double v = vignetting(optics, x, y);
                // The mirror image of column x is w + 1 - x, so 1 goes with w. The two values must
                // be equal to the last bit.
                asymmetric += v != vignetting(optics, w + 1 - x, y) || v != vignetting(optics, x, h + 1 - y);
                outOfRange += v < kCornerIllumination - 1e-12 || v > centre;
                // Darker further out: along the row, away from the centre.
                if (2 * x > w + 1 && x + stepX <= w)
                    rising += vignetting(optics, x + stepX, y) >= v;
            }
        }
        EXPECT_EQ(asymmetric, 0) << name;
        EXPECT_EQ(outOfRange, 0) << name;
        EXPECT_EQ(rising, 0) << name;
    }
    EXPECT_EQ(opticsFactor(Optics{}, 1, 1), 1.0) << "perfect optics";
}

TEST(SimulatorOptics, DustCastsSoftRingShadowsAtPlacesFixedByTheSensorSize)
{
    const Optics optics = makeScene(768, 512).optics;
    const Optics again = makeOptics(kSkySeed, 768, 512);
    ASSERT_EQ(optics.dust.size(), static_cast<size_t>(kDustCount));
    ASSERT_EQ(again.dust.size(), optics.dust.size());
    const Optics other = makeOptics(kSkySeed, 640, 480);
    ASSERT_FALSE(other.dust.empty());
    EXPECT_NE(other.dust[0].x, optics.dust[0].x) << "another sensor size is another window";
    for (size_t i = 0; i < optics.dust.size(); ++i) {
        const DustShadow& d = optics.dust[i];
        const std::string name =
            "dust " + std::to_string(i) + " at " + std::to_string(d.x) + ", " + std::to_string(d.y);
        EXPECT_TRUE(d.x == again.dust[i].x && d.y == again.dust[i].y && d.radius == again.dust[i].radius
                    && d.depth == again.dust[i].depth)
            << name << ": the same in every run";
        EXPECT_TRUE(d.x >= 1 && d.x <= 768 && d.y >= 1 && d.y <= 512) << name;
        EXPECT_TRUE(d.radius >= kDustLeastRadius && d.radius <= kDustGreatestRadius) << name;
        EXPECT_TRUE(d.depth >= kDustLeastDepth && d.depth <= kDustGreatestDepth) << name;

        const int32_t cx = static_cast<int32_t>(std::lround(d.x));
        const int32_t cy = static_cast<int32_t>(std::lround(d.y));
        const double centre = dustTransmission(d, cx, cy);
        // The darkest pixel of the circle halfway between the hole's edge and the ring's.
        const double ringRadius = d.radius * (1.0 + kDustHoleRadius) / 2.0;
        double ring = 1.0;
        // Sixteen directions, 22.5 degrees apart. Rounding to whole pixels moves each point a
        // little off the circle, so the darkest of them stands for the ring.
        for (int k = 0; k < 16; ++k) {
            const double angle = k * 3.141592653589793 / 8.0;
            ring = std::min(ring,
                            dustTransmission(d, static_cast<int32_t>(std::lround(d.x + ringRadius * std::cos(angle))),
                                             static_cast<int32_t>(std::lround(d.y + ringRadius * std::sin(angle)))));
        }
        // For a depth of 0.04 the centre must pass between 0.98 and 0.992 of the light, and the
        // darkest point of the ring between 0.96 and 0.972.
        EXPECT_LT(centre, 1.0 - 0.2 * d.depth) << name << ": the centre is in the shadow";
        EXPECT_GT(centre, 1.0 - 0.5 * d.depth) << name << ": but lighter than the ring, a donut";
        EXPECT_LT(ring, 1.0 - 0.7 * d.depth) << name << ": the ring takes about its depth";
        EXPECT_GE(ring, 1.0 - d.depth) << name;
        // The full factor is the falloff times the shadow. The limit is one-sided, so a second
        // shadow over the same pixel does not upset it.
        EXPECT_LT(opticsFactor(optics, cx, cy), vignetting(optics, cx, cy) * (1.0 - 0.2 * d.depth)) << name;
        // Soft: the light comes back over a few pixels past the ring, then all of it.
        const double justPast = dustTransmission(d, static_cast<int32_t>(std::lround(d.x + d.radius + 2)), cy);
        EXPECT_TRUE(justPast > 1.0 - 0.5 * d.depth && justPast < 1.0 - 0.01 * d.depth) << name << ": " << justPast;
        EXPECT_GT(dustTransmission(d, static_cast<int32_t>(std::lround(d.x + d.radius + 20)), cy), 1.0 - 1e-5) << name;
        // Exactly 1 and not merely close: far from its centre a shadow must have no effect at all.
        // The points past the ring may lie off the sensor, which does no harm, as dustTransmission
        // gets only the shadow and a place.
        EXPECT_EQ(dustTransmission(d, cx + static_cast<int32_t>(d.radius) + 40, cy), 1.0) << name;
        // A few tens of pixels across: where the row through the centre loses half the depth.
        int32_t left = 0, right = 0;
        for (int32_t x = cx - 60; x <= cx + 60; ++x) {
            // The centre is lighter than half the depth, so the row crosses the limit on both
            // sides of the hole. The width is taken between the outermost crossings, because a
            // count of dark pixels would miss the hole.
            if (dustTransmission(d, x, cy) < 1.0 - 0.5 * d.depth) {
                left = left == 0 ? x : left;
                right = x;
            }
        }
        EXPECT_TRUE(right - left >= 15 && right - left <= 45) << name << ": " << right - left << " pixels across";
    }
}

// The optics dim the light of the sky, of the stars and of a panel, and nothing the sensor
// makes itself: a dark or a bias frame is the same behind any optics.
TEST(SimulatorOptics, TheyDimEveryLightAndNeitherTheBiasNorTheDarkCurrent)
{
    const Scene camera = makeScene(768, 512);
    // The same sensor and the same stars with the optics reset to perfect ones, so a difference
    // between the two scenes can only come from the optics.
    Scene clear = camera;
    clear.optics = {};
    const HotPixel& hot = camera.sensor.hotPixels.front();
    const DustShadow& dust = camera.optics.dust[2];
    const Star& star = camera.stars[2];
    struct Case {
        const char* name;
        int32_t x, y;
    };
    const Case cases[] = {
        {"corner", 1, 1},
        {"far corner", 768, 512},
        {"centre", 384, 256},
        {"hot pixel", hot.x, hot.y},
        {"dust", static_cast<int32_t>(std::lround(dust.x)), static_cast<int32_t>(std::lround(dust.y))},
        {"star", static_cast<int32_t>(std::lround(star.x)), static_cast<int32_t>(std::lround(star.y))},
    };
    const FlatPanel panel{true, 6000.0};
    for (const Case& c : cases) {
        for (const int64_t ms : {0, 1500}) {
            const std::string name = std::string(c.name) + ", " + std::to_string(ms) + " ms";
            // The dark charge already holds the hot pixel's own rate, so subtracting it leaves
            // only what came through the optics, also at the hot pixel.
            const double dark = expectedCharge(clear, c.x, c.y, ms, false);
            EXPECT_EQ(expectedCharge(camera, c.x, c.y, ms, false), dark) << name;
            EXPECT_EQ(expectedCharge(camera, c.x, c.y, ms, false, panel), dark)
                << name << ": the panel needs the shutter open";
            const double factor = opticsFactor(camera.optics, c.x, c.y);
            const double sky = expectedCharge(clear, c.x, c.y, ms, true) - dark;
            // The tolerance grows with the light and keeps a floor of 1e-9, so that the case with
            // no time, where the light is zero, still has a usable limit.
            EXPECT_NEAR(expectedCharge(camera, c.x, c.y, ms, true) - dark, factor * sky, 1e-9 * (1.0 + sky)) << name;
            // With the panel on, the light is the panel's alone: 6000 * 1.5 = 9000 ADU times the
            // factor, with no share of the sky or the star. The points listed must not lie on a
            // dead column, which would collect nothing.
            EXPECT_NEAR(expectedCharge(camera, c.x, c.y, ms, true, panel) - dark,
                        factor * 6000.0 * static_cast<double>(ms) / 1000.0, 1e-9)
                << name;
            FrameRequest bias = fullFrame(0);
            bias.shutterOpen = false;
            EXPECT_EQ(expectedSample(camera, bias, c.x, c.y), expectedSample(clear, bias, c.x, c.y)) << name;
        }
    }
    EXPECT_LT(opticsFactor(camera.optics, 1, 1), 0.81) << "the corners get less light";
}

// A panel frame: the bias, the dark current and the panel's light through the optics, with its
// noise; no sky and no star. Its mean over an area follows brightness x time x the optics there,
// at any binning.
TEST(SimulatorPanel, AFrameFollowsBrightnessTimeAndTheOptics)
{
    const Scene camera = makeScene(768, 512);
    struct Case {
        double rate;
        int64_t ms;
        int32_t bin;
    };
    // Rate, time and bin are set so that a box gets 27000 ADU at most before the optics, in the
    // last case 3000 * 1 * 9. A sample that clipped would lose light and pull the mean down.
    const Case cases[] = {{5000, 3000, 1}, {2000, 1000, 1}, {12000, 500, 2}, {800, 2000, 4}, {3000, 1000, 3}};
    struct Area {
        const char* name;
        int32_t x1, y1;
    };   // 24 x 24 sensor pixels
    const Star& bright = camera.stars[0];
    const DustShadow& dust = camera.optics.dust[1];
    // The centre must come first, because the corners are compared with the mean it leaves behind.
    // The area on the brightest star would show too much light if any of the star came through
    // beside the panel.
    const Area areas[] = {
        {"centre", 373, 245},
        {"top left corner", 1, 1},
        {"bottom right corner", 745, 489},
        {"the brightest star", static_cast<int32_t>(bright.x) - 11, static_cast<int32_t>(bright.y) - 11},
        {"a dust shadow", static_cast<int32_t>(dust.x) - 11, static_cast<int32_t>(dust.y) - 11},
    };
    for (const Case& c : cases) {
        FrameRequest r = fullFrame(c.ms, c.bin);
        r.panel = {true, c.rate};
        const std::vector<uint16_t> frame = renderFrame(camera, r);
        const int32_t w = frameWidth(r);
        const double t = static_cast<double>(c.ms) / 1000.0;
        double centreMean = 0.0;
        for (const Area& a : areas) {
            const std::string name = std::string(a.name) + ", " + std::to_string(c.rate) + " ADU/s, "
                + std::to_string(c.ms) + " ms, bin " + std::to_string(c.bin);
            // The samples whose boxes lie in the area; for each, what the panel's light must be.
            double excess = 0.0, light = 0.0, variance = 0.0;
            int32_t pixels = 0;
            // Box row covers sensor rows (row - 1) * bin + 1 to row * bin. The start picks a box
            // that begins after y1 - for y1 = 246 and bin 4 it is box 63, which begins at 249 -
            // and the end asks that the box's last pixel be within y1 + 23. The columns work the
            // same way, so no box straddles the area's edge.
            for (int32_t row = (a.y1 - 1) / c.bin + 2; row * c.bin <= a.y1 + 23 && row <= frameHeight(r); ++row) {
                for (int32_t column = (a.x1 - 1) / c.bin + 2; column * c.bin <= a.x1 + 23; ++column) {
                    const int32_t boxX = 1 + (column - 1) * c.bin, boxY = 1 + (row - 1) * c.bin;
                    double dark = 0.0, box = 0.0;
                    for (int32_t y = boxY; y < boxY + c.bin; ++y) {
                        for (int32_t x = boxX; x < boxX + c.bin; ++x) {
                            dark += darkRate(camera.sensor, x, y) * t;
                            // A dead column collects no light, so it adds nothing to the expected
                            // sum, though its pixels still count in the number of pixels.
                            if (collectsCharge(camera.sensor, x))
                                box += c.rate * t * opticsFactor(camera.optics, x, y);
                            ++pixels;
                        }
                    }
                    // Taking off one bias per sample and the dark current of the whole box leaves
                    // the light that the frame holds, with its noise.
                    excess += frame[static_cast<size_t>(row - 1) * w + (column - 1)]
                        - biasLevel(camera.sensor, boxX, boxY) - dark;
                    light += box;
                    // Added once per sample: the shot noise of the box's whole charge and a single
                    // read noise, since the box is read as one.
                    variance += box + dark + kReadNoise * kReadNoise;
                }
            }
            // The smallest area, five boxes of 4 x 4 each way, still has 400 pixels. Fewer would
            // mean that the loops missed the frame, and the comparisons below would then show
            // little.
            ASSERT_GT(pixels, 300) << name;
            EXPECT_NEAR(excess, light, 6.0 * std::sqrt(variance) + pixels) << name;
            // The brightness is the light of a sensor pixel where the optics pass it all.
            if (a.name == std::string("centre")) {
                centreMean = excess / pixels;
                // Besides the noise, a thousandth of the light is allowed for the falloff, which
                // already takes a little a few pixels from the centre.
                EXPECT_NEAR(centreMean, c.rate * t, c.rate * t * 1e-3 + 6.0 * std::sqrt(variance) / pixels) << name;
            }
            if (std::string(a.name).find("corner") != std::string::npos) {
                // The corners pass about 0.8 of the light, and the limits lie 0.04 to either side
                // of that. The ratio uses centreMean from this same frame, so it does not depend
                // on the panel's brightness or the time.
                EXPECT_TRUE(excess / pixels < 0.84 * centreMean && excess / pixels > 0.76 * centreMean)
                    << name << ": " << excess / pixels / centreMean << " of the centre's light";
            }
        }
    }
}
}   // namespace orvantelle
