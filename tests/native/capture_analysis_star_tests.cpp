// The stars of a frame: their count and half-flux radius on frames drawn here with known
// Gaussian stars, noise and defects, and on the simulator's own sky.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture/analysis/star_figures.h"
#include "simulator/sky_model.h"

namespace orvantelle {

namespace {

// The radius that holds half the light of a circular Gaussian: 1 - exp(-r^2 / 2 sigma^2) = 1/2.
double gaussianHalfFluxRadius(double sigma) { return sigma * std::sqrt(2.0 * std::log(2.0)); }

struct TrueStar {
    double x;   // frame column of the centre, counted from 1 (column c spans c - 0.5 .. c + 0.5)
    double y;
    double flux;    // ADU over the whole spot
    double sigma;   // pixels
};

struct HotColumn {
    int32_t x;       // counted from 1
    double excess;   // ADU above the sky; a dead column: -1, the bias alone
};

// A frame drawn here: a sky (with a gradient and a falloff towards the corners, each optional),
// stars integrated over their pixels, hot pixels, bad columns, and Gaussian noise, rounded and
// clipped to 0 .. `full`.
struct Drawing {
    int32_t width = 400;
    int32_t height = 400;
    double bias = 1000;
    double sky = 500;
    double gradient = 0;   // ADU more at the last column than at the first
    double falloff = 0;    // of the sky lost at the corners
    double noise = 10;
    double full = 65535;
    std::vector<TrueStar> stars;
    std::vector<std::array<int32_t, 3>> hotPixels;   // x, y (from 1), ADU above the sky
    std::vector<HotColumn> columns;
    uint32_t seed = 1;

    std::vector<uint16_t> render() const
    {
        std::vector<double> v(static_cast<size_t>(width) * height);
        const double cx = (width + 1) / 2.0, cy = (height + 1) / 2.0;
        const double corner = cx * cx + cy * cy;
        for (int32_t y = 1; y <= height; ++y)
            for (int32_t x = 1; x <= width; ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                const double light = sky * (1 - falloff * r2 / corner) + gradient * (x - 1) / (width - 1);
                at(v, x, y) = light;
            }
        for (const TrueStar& s : stars) {
            const int32_t reach = static_cast<int32_t>(std::ceil(7 * s.sigma));
            const int32_t x0 = static_cast<int32_t>(std::lround(s.x)), y0 = static_cast<int32_t>(std::lround(s.y));
            for (int32_t y = std::max(1, y0 - reach); y <= std::min(height, y0 + reach); ++y)
                for (int32_t x = std::max(1, x0 - reach); x <= std::min(width, x0 + reach); ++x)
                    at(v, x, y) += s.flux * share(s.x, x, s.sigma) * share(s.y, y, s.sigma);
        }
        for (const auto& h : hotPixels)
            at(v, h[0], h[1]) += h[2];
        for (const HotColumn& c : columns)
            for (int32_t y = 1; y <= height; ++y)
                at(v, c.x, y) = c.excess < 0 ? 0.0 : at(v, c.x, y) + c.excess;
        std::mt19937 random(seed);
        std::normal_distribution<double> deviate(0.0, noise);
        std::vector<uint16_t> samples(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            samples[i] = static_cast<uint16_t>(std::clamp(std::round(bias + v[i] + deviate(random)), 0.0, full));
        return samples;
    }

    double& at(std::vector<double>& v, int32_t x, int32_t y) const
    {
        return v[static_cast<size_t>(y - 1) * width + (x - 1)];
    }

    static double share(double centre, int32_t pixel, double sigma)
    {
        const double k = 1.0 / (sigma * std::sqrt(2.0));
        return 0.5 * (std::erf((pixel + 0.5 - centre) * k) - std::erf((pixel - 0.5 - centre) * k));
    }
};

// Stars on a square grid `spacing` apart from `margin`, each off the pixel grid by its own
// fraction, bright enough to stand `peakSigma` noise deviations above the sky at their peak.
std::vector<TrueStar> starGrid(int32_t perSide, double spacing, double margin, double sigma, double peakSigma,
                               double noise, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> fraction(-0.5, 0.5);
    std::vector<TrueStar> stars;
    const double flux = peakSigma * noise * 2 * M_PI * (sigma * sigma + 1.0 / 12);
    for (int32_t j = 0; j < perSide; ++j)
        for (int32_t i = 0; i < perSide; ++i)
            stars.push_back(
                {margin + i * spacing + fraction(random), margin + j * spacing + fraction(random), flux, sigma});
    return stars;
}

StarFigures measure(const Drawing& d)
{
    const std::vector<uint16_t> samples = d.render();
    return measureStars(samples, d.width, d.height, static_cast<int32_t>(d.full));
}

// Each measured star matched to the nearest true one within `within` pixels, none twice: the
// stars left over on either side, in a line for a failure message.
struct Matching {
    int32_t unmatchedMeasured = 0;
    int32_t unmatchedTrue = 0;
    double worstOffset = 0;
    std::vector<std::pair<const MeasuredStar*, const TrueStar*>> pairs;
};

Matching match(const StarFigures& f, const std::vector<TrueStar>& truth, double within)
{
    Matching m;
    std::vector<bool> taken(truth.size(), false);
    for (const MeasuredStar& s : f.stars) {
        size_t best = truth.size();
        double bestDistance = within;
        for (size_t i = 0; i < truth.size(); ++i) {
            const double d = std::hypot(s.x - truth[i].x, s.y - truth[i].y);
            if (!taken[i] && d <= bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        if (best == truth.size()) {
            ++m.unmatchedMeasured;
            continue;
        }
        taken[best] = true;
        m.worstOffset = std::max(m.worstOffset, bestDistance);
        m.pairs.push_back({&s, &truth[best]});
    }
    m.unmatchedTrue = static_cast<int32_t>(std::count(taken.begin(), taken.end(), false));
    return m;
}

}   // namespace

// A star's radius depends a little on where it falls on the pixel grid (up to 4 % either way
// for the sharpest here, noise aside); the median of a frame's stars much less.
TEST(StarFigures, CountsGaussianStarsAndMeasuresTheirHalfFluxRadius)
{
    struct Case {
        const char* name;
        double sigma;
        double peakSigma;
        double spacing;
        double centroid;   // pixels, the farthest a centroid may lie from the true centre
        double starHfr;    // of the true radius, the farthest a star's may lie from it
        double flux;       // of the true flux, the same
        double hfr;        // of the true radius, the farthest the median may lie from it
    };
    const Case cases[] = {
        {"sharp, 2.4 pixels across at half maximum", 1.0, 1000, 40, 0.02, 0.05, 0.01, 0.02},
        {"the simulator's width", 1.2, 1000, 40, 0.02, 0.05, 0.01, 0.015},
        {"soft", 2.0, 1000, 45, 0.02, 0.02, 0.01, 0.01},
        {"poor seeing", 3.5, 1000, 48, 0.02, 0.02, 0.01, 0.01},
        {"faint but measured", 1.5, 20, 40, 0.5, 0.15, 0.2, 0.03},
    };
    for (const Case& c : cases) {
        Drawing d;
        d.stars = starGrid(7, c.spacing, 40, c.sigma, c.peakSigma, d.noise, 11);
        const StarFigures f = measure(d);
        const double want = gaussianHalfFluxRadius(c.sigma);
        EXPECT_EQ(f.starCount, 49) << c.name;
        EXPECT_EQ(f.saturatedCount, 0) << c.name;
        EXPECT_EQ(f.hotPixels + f.edgeStars + f.blendedStars, 0) << c.name;
        EXPECT_TRUE(f.badColumns.empty()) << c.name;
        EXPECT_NEAR(f.background, d.bias + d.sky, 1.0) << c.name;
        EXPECT_NEAR(f.noise, d.noise, 0.08 * d.noise) << c.name;
        ASSERT_TRUE(f.hfr.has_value()) << c.name;
        EXPECT_NEAR(*f.hfr, want, c.hfr * want) << c.name;
        const Matching m = match(f, d.stars, 1.0);
        EXPECT_EQ(m.unmatchedMeasured + m.unmatchedTrue, 0) << c.name;
        EXPECT_LT(m.worstOffset, c.centroid) << c.name;
        for (const auto& [measured, truth] : m.pairs) {
            ASSERT_TRUE(measured->hfr.has_value()) << c.name;
            EXPECT_NEAR(*measured->hfr, want, c.starHfr * want)
                << c.name << ": star at " << truth->x << ", " << truth->y;
            EXPECT_NEAR(measured->flux, truth->flux, c.flux * truth->flux) << c.name;
        }
    }
}

// What only looks like stars, or makes a frame hard to read, changes neither the count nor the
// radius: defects are named as such, and a frame without stars has none.
TEST(StarFigures, TellsStarsFromDefectsAndTheSky)
{
    struct Case {
        const char* name;
        std::function<void(Drawing&)> draw;
        int32_t stars;
        int32_t hotPixels;
        std::vector<int32_t> badColumns;
    };
    const std::vector<TrueStar> grid = starGrid(7, 40, 40, 1.5, 60, 10, 5);
    // Hot pixels between the stars, of 200 to 20 000 ADU.
    std::vector<std::array<int32_t, 3>> hot;
    for (int32_t i = 0; i < 6; ++i)
        for (int32_t j = 0; j < 6; ++j)
            hot.push_back({60 + 40 * i, 60 + 40 * j, static_cast<int32_t>(200 * std::pow(100.0, (i * 6 + j) / 35.0))});
    const Case cases[] = {
        {"stars alone", [&](Drawing& d) { d.stars = grid; }, 49, 0, {}},
        {"a dark: bias, noise and hot pixels", [&](Drawing& d) { d.sky = 30, d.hotPixels = hot; }, 0, 36, {}},
        {"a flat: bright, falling off to the corners",
         [](Drawing& d) { d.sky = 30000, d.noise = 170, d.falloff = 0.2; },
         0,
         0,
         {}},
        {"a sky with a steep gradient", [](Drawing& d) { d.gradient = 3000; }, 0, 0, {}},
        {"stars among hot pixels", [&](Drawing& d) { d.stars = grid, d.hotPixels = hot; }, 49, 36, {}},
        // Column 80 runs through the stars of the second column of the grid.
        {"stars across a hot and a dead column",
         [&](Drawing& d) {
             d.stars = grid, d.columns = {{80, -1}, {200, 150}, {201, 150}};
         },
         49,
         0,
         {80, 200, 201}},
        {"a bias with a weak hot column",
         [](Drawing& d) {
             d.sky = 0, d.columns = {{333, 8}};
         },
         0,
         0,
         {333}},
        {"stars on a gradient falling off to the corners, with defects",
         [&](Drawing& d) {
             d.stars = grid, d.hotPixels = hot, d.gradient = 2000, d.falloff = 0.2;
             d.columns = {{120, 300}};
         },
         49,
         36,
         {120}},
    };
    for (const Case& c : cases) {
        Drawing d;
        c.draw(d);
        const StarFigures f = measure(d);
        EXPECT_EQ(f.starCount, c.stars) << c.name;
        // The noise's own peaks above the limit, in a few hundred thousand samples, may add a few
        // (more where the sky curves between the grid's cells).
        EXPECT_GE(f.hotPixels, c.hotPixels) << c.name;
        EXPECT_LE(f.hotPixels, c.hotPixels + 5) << c.name;
        EXPECT_EQ(f.badColumns, c.badColumns) << c.name;
        EXPECT_EQ(f.edgeStars + f.blendedStars, 0) << c.name;
        EXPECT_EQ(f.hfr.has_value(), c.stars > 0) << c.name;
        if (c.stars > 0 && f.hfr) {
            EXPECT_NEAR(*f.hfr, gaussianHalfFluxRadius(1.5), 0.03 * gaussianHalfFluxRadius(1.5)) << c.name;
            const Matching m = match(f, d.stars, 1.0);
            EXPECT_EQ(m.unmatchedMeasured + m.unmatchedTrue, 0) << c.name;
        }
    }
}

// Saturated, edge, blended and faint stars: which are counted and which measured.
TEST(StarFigures, CountsAndMeasuresOnlyWhatCanBeMeasured)
{
    constexpr double kSigma = 1.5;
    struct Case {
        const char* name;
        std::vector<TrueStar> extra;   // beside a grid of 16 well exposed stars
        int32_t stars, saturated, edge, blended, measured;
    };
    const double bright = 5000 * 10 * 2 * M_PI * kSigma * kSigma;   // a peak of about 5000 noise deviations
    const double faint = 7 * 10 * 2 * M_PI * (kSigma * kSigma + 1.0 / 12);
    const double hidden = 2 * 10 * 2 * M_PI * (kSigma * kSigma + 1.0 / 12);
    const Case cases[] = {
        {"saturated stars: counted, not measured",
         {{250.3, 70.6, bright, kSigma}, {300.1, 150.4, bright, kSigma}, {340.8, 330.2, bright, kSigma}},
         19,
         3,
         0,
         0,
         16},
        {"stars at the edges: neither",
         {{3.2, 200, bright / 250, kSigma},
          {398.6, 120, bright / 250, kSigma},
          {250, 2.4, bright / 250, kSigma},
          {330, 397.9, bright / 250, kSigma}},
         16,
         0,
         4,
         0,
         16},
        {"pairs too close: neither",
         {{250, 60, bright / 250, kSigma},
          {256.5, 60.5, bright / 500, kSigma},
          {300, 300, bright / 250, kSigma},
          {303, 306, bright / 250, kSigma}},
         16,
         0,
         0,
         4,
         16},
        {"faint stars: counted, not measured",
         {{250.2, 60.7, faint, kSigma},
          {300.6, 150.1, faint, kSigma},
          {260.4, 300.3, faint, kSigma},
          {340.9, 340.5, faint, kSigma}},
         20,
         0,
         0,
         0,
         16},
        {"stars within the noise: neither",
         {{250.2, 60.7, hidden, kSigma}, {300.6, 150.1, hidden, kSigma}, {260.4, 300.3, hidden, kSigma}},
         16,
         0,
         0,
         0,
         16},
    };
    for (const Case& c : cases) {
        Drawing d;
        d.full = 32767;
        d.stars = starGrid(4, 40, 60, kSigma, 80, d.noise, 3);
        d.stars.insert(d.stars.end(), c.extra.begin(), c.extra.end());
        const StarFigures f = measure(d);
        EXPECT_EQ(f.starCount, c.stars) << c.name;
        EXPECT_EQ(f.saturatedCount, c.saturated) << c.name;
        EXPECT_EQ(f.edgeStars, c.edge) << c.name;
        EXPECT_EQ(f.blendedStars, c.blended) << c.name;
        EXPECT_EQ(f.hotPixels, 0) << c.name;
        const auto measured =
            std::count_if(f.stars.begin(), f.stars.end(), [](const MeasuredStar& s) { return s.hfr; });
        EXPECT_EQ(measured, c.measured) << c.name;
        for (const MeasuredStar& s : f.stars)
            EXPECT_FALSE(s.saturated && s.hfr) << c.name << ": a saturated star at " << s.x << ", " << s.y;
        ASSERT_TRUE(f.hfr.has_value()) << c.name;
        EXPECT_NEAR(*f.hfr, gaussianHalfFluxRadius(kSigma), 0.03 * gaussianHalfFluxRadius(kSigma)) << c.name;
        EXPECT_TRUE(std::is_sorted(f.stars.begin(), f.stars.end(), [](const MeasuredStar& a, const MeasuredStar& b) {
            return a.peak > b.peak;
        })) << c.name;
    }
}

TEST(StarFigures, RefusesFramesItCannotRead)
{
    Drawing d;
    d.stars = starGrid(3, 40, 60, 1.5, 100, d.noise, 1);
    const std::vector<uint16_t> samples = d.render();
    struct Case {
        const char* name;
        size_t count;
        int32_t width, height;
    };
    const Case cases[] = {
        {"one sample short", samples.size() - 1, 400, 400},
        {"the width and height swapped for a different size", samples.size(), 800, 200 + 1},
        {"narrower than 16", 15 * 16, 15, 16},
        {"lower than 16", 16 * 15, 16, 15},
        {"no width", samples.size(), 0, 400},
    };
    for (const Case& c : cases) {
        const StarFigures f = measureStars(std::span(samples.data(), c.count), c.width, c.height, 0);
        EXPECT_EQ(f.starCount, 0) << c.name;
        EXPECT_FALSE(f.hfr.has_value()) << c.name;
        EXPECT_TRUE(f.stars.empty()) << c.name;
        EXPECT_EQ(f.background, 0.0) << c.name;
    }
    EXPECT_EQ(measureStars(samples, 400, 400, 0).starCount, 9) << "the same samples, read as they are";
}

// The simulator's sky: every star it draws bright enough to find is found where it stands, none
// of its hot pixels or bad columns is taken for one, and its stars' radius is that of its
// Gaussian spot.
TEST(StarFigures, FindsTheSimulatorsStars)
{
    using namespace sim;
    constexpr int32_t kWidth = 768, kHeight = 512;
    const Scene scene = makeScene(kWidth, kHeight);
    Scene dark = scene;
    dark.stars.clear();
    struct Case {
        const char* name;
        int64_t exposedMs;
        bool shutterOpen;
        bool panel;
    };
    const Case cases[] = {
        {"a light of 10 s", 10000, true, false},
        {"a light of 2 s", 2000, true, false},
        {"a light of 0.4 s, its faint stars in the noise", 400, true, false},
        {"a dark of 10 s", 10000, false, false},
        {"a flat", 3000, true, true},
    };
    std::vector<int32_t> defectColumns;
    for (const DefectColumn& c : scene.sensor.columns)
        defectColumns.push_back(c.x);
    for (const Case& c : cases) {
        FrameRequest request;
        request.x2 = kWidth;
        request.y2 = kHeight;
        request.exposedMs = c.exposedMs;
        request.shutterOpen = c.shutterOpen;
        request.seed = 1;
        request.frameIndex = 3;
        request.panel.on = c.panel;
        const std::vector<uint16_t> frame = renderFrame(scene, request);
        const StarFigures f = measureStars(frame, kWidth, kHeight, kSaturation);

        // Which stars must be found (a noise-free peak of 8 deviations of the sky's noise) and which
        // may (3 deviations); which are saturated.
        const double seconds = static_cast<double>(c.exposedMs) / 1000.0;
        const double light = c.panel ? kDefaultPanelBrightness : kSkyRate;
        const double skyNoise =
            std::sqrt((c.shutterOpen ? light : 0) * seconds + kDarkRate * seconds + kReadNoise * kReadNoise);
        int32_t must = 0, may = 0, saturated = 0, saturatedMaybe = 0;
        std::vector<TrueStar> truth;
        for (const Star& s : c.shutterOpen && !c.panel ? scene.stars : std::vector<Star>{}) {
            double peak = 0, top = 0;
            for (int32_t y = static_cast<int32_t>(s.y) - 2; y <= static_cast<int32_t>(s.y) + 2; ++y)
                for (int32_t x = static_cast<int32_t>(s.x) - 2; x <= static_cast<int32_t>(s.x) + 2; ++x) {
                    peak = std::max(peak, expectedSample(scene, request, x, y) - expectedSample(dark, request, x, y));
                    top = std::max(top, expectedSample(scene, request, x, y));
                }
            must += peak >= 8 * skyNoise;
            may += peak >= 3 * skyNoise;
            saturated += top >= kSaturation;
            saturatedMaybe += top + 6 * std::sqrt(top) >= kSaturation;
            truth.push_back({s.x, s.y, s.flux * seconds, kPsfSigma});
        }
        EXPECT_GE(f.starCount, must) << c.name;
        EXPECT_LE(f.starCount, may) << c.name;
        EXPECT_GE(f.saturatedCount, saturated) << c.name;
        EXPECT_LE(f.saturatedCount, saturatedMaybe) << c.name;
        EXPECT_EQ(f.edgeStars + f.blendedStars, 0) << c.name;
        EXPECT_EQ(f.badColumns, defectColumns) << c.name;   // a flat's light does not hide them
        const Matching m = match(f, truth, 1.5);
        EXPECT_EQ(m.unmatchedMeasured, 0) << c.name << ": a star where the simulator drew none";
        if (must > 0) {
            ASSERT_TRUE(f.hfr.has_value()) << c.name;
            EXPECT_NEAR(*f.hfr, gaussianHalfFluxRadius(kPsfSigma), 0.03 * gaussianHalfFluxRadius(kPsfSigma)) << c.name;
        } else {
            EXPECT_EQ(f.starCount, 0) << c.name;
        }
        // The hot pixels bright enough to stand out, off the bad columns, are all seen as such.
        int32_t hot = 0;
        for (const HotPixel& p : scene.sensor.hotPixels)
            hot += p.rate * seconds >= 8 * skyNoise
                && std::find(defectColumns.begin(), defectColumns.end(), p.x) == defectColumns.end()
                && std::none_of(truth.begin(), truth.end(), [&](const TrueStar& s) {
                       return std::hypot(s.x - p.x, s.y - p.y) <= kStampRadius;   // lost in a star's light
                   });
        EXPECT_GE(f.hotPixels, hot) << c.name;
        EXPECT_LE(f.hotPixels, static_cast<int32_t>(scene.sensor.hotPixels.size()) + 3) << c.name;
    }
}

// A 4096 x 4096 frame with some thousands of stars is read in one pass over its samples and
// buckets for the stars' neighbours: the figures, and the time it took for a reader to see.
TEST(StarFigures, ReadsALargeFrame)
{
    Drawing d;
    d.width = d.height = 4096;
    d.gradient = 500;
    d.falloff = 0.2;
    d.stars = starGrid(50, 80, 40, 1.8, 50, d.noise, 9);
    const std::vector<uint16_t> samples = d.render();
    const auto start = std::chrono::steady_clock::now();
    const StarFigures f = measureStars(samples, d.width, d.height, 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("star figures of a 4096 x 4096 frame with %d stars: %.2f s\n", f.starCount, took.count());
    EXPECT_EQ(f.starCount, 2500);
    ASSERT_TRUE(f.hfr.has_value());
    EXPECT_NEAR(*f.hfr, gaussianHalfFluxRadius(1.8), 0.02 * gaussianHalfFluxRadius(1.8));
}
}   // namespace orvantelle
