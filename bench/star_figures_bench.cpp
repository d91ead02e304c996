// The capture host's star figures of one light frame (measureStars, which the writer runs on
// every light before encoding it) at 4096 x 4096 and 9576 x 6388: the time a frame takes and the
// most heap it holds at once beyond the frame itself, in bytes a sample.
//
// The frame is drawn here once per size: a sky with a gradient and a falloff to the corners,
// Gaussian stars at random places and brightness (a few saturated), hot pixels, a hot and a dead
// column, and noise. The figures it finds are printed too, so that a change of the detector's
// results shows beside a change of its speed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "capture/analysis/star_figures.h"
#include "counted_heap.h"

namespace orvantelle {

namespace {

constexpr int kRounds = 5;
constexpr int kShortRounds = 1;
constexpr double kStarsPerMpx = 200;   // a rich field at about 2" a pixel

struct Size {
    int32_t w, h;
};
constexpr Size kSizes[] = {{4096, 4096}, {9576, 6388}};

// A star's share of its light in one pixel along one axis.
double share(double centre, int32_t pixel, double sigma)
{
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf((pixel + 0.5 - centre) * k) - std::erf((pixel - 0.5 - centre) * k));
}

std::vector<uint16_t> drawField(const Size& s)
{
    constexpr double kBias = 1000, kSky = 500, kGradient = 300, kFalloff = 0.2, kNoise = 10;
    std::mt19937 random(7);
    std::vector<float> v(static_cast<size_t>(s.w) * s.h);
    const double cx = s.w / 2.0, cy = s.h / 2.0, corner = cx * cx + cy * cy;
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            v[static_cast<size_t>(y) * s.w + x] =
                static_cast<float>(kBias + kSky * (1 - kFalloff * r2 / corner) + kGradient * x / s.w);
        }
    const int stars = static_cast<int>(kStarsPerMpx * s.w * s.h / 1e6);
    std::uniform_real_distribution<double> across(0, s.w), down(0, s.h), width(1.6, 2.2), brightness(1.0, 4.8);
    for (int n = 0; n < stars; ++n) {
        const double x0 = across(random), y0 = down(random), sigma = width(random);
        const double flux = std::pow(10.0, brightness(random)) * 2 * std::numbers::pi * sigma
            * sigma;   // peak 10 .. 63000 ADU: the brightest saturate
        const int32_t reach = static_cast<int32_t>(std::ceil(6 * sigma));
        for (int32_t y = std::max(0, static_cast<int32_t>(y0) - reach);
             y <= std::min(s.h - 1, static_cast<int32_t>(y0) + reach); ++y)
            for (int32_t x = std::max(0, static_cast<int32_t>(x0) - reach);
                 x <= std::min(s.w - 1, static_cast<int32_t>(x0) + reach); ++x)
                v[static_cast<size_t>(y) * s.w + x] +=
                    static_cast<float>(flux * share(x0, x, sigma) * share(y0, y, sigma));
    }
    std::uniform_int_distribution<int32_t> column(0, s.w - 1), row(0, s.h - 1);
    for (int n = 0; n < stars / 10; ++n)
        v[static_cast<size_t>(row(random)) * s.w + column(random)] += 3000;
    for (int32_t y = 0; y < s.h; ++y) {
        v[static_cast<size_t>(y) * s.w + s.w / 3] += 40;                // hot
        v[static_cast<size_t>(y) * s.w + 2 * s.w / 3] = kBias - kSky;   // dead
    }
    std::normal_distribution<float> deviate(0.0f, static_cast<float>(kNoise));
    std::vector<uint16_t> samples(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        samples[i] = static_cast<uint16_t>(std::clamp(std::round(v[i] + deviate(random)), 0.0f, 65535.0f));
    return samples;
}

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    const int rounds = bench::shortForm(argc, argv) ? kShortRounds : kRounds;
    for (const Size& s : kSizes) {
        const std::vector<uint16_t> samples = drawField(s);
        const double cells = static_cast<double>(samples.size());
        std::vector<double> ms;
        StarFigures f;
        int64_t peak = 0;
        for (int r = 0; r < rounds; ++r) {
            const int64_t before = bench::heapHeld();
            bench::restartHeapPeak();
            const double t0 = bench::nowMs();
            f = measureStars(samples, s.w, s.h, 0);
            ms.push_back(bench::nowMs() - t0);
            peak = std::max(peak, bench::heapPeak() - before);
        }
        const bench::Spread t = bench::spread(ms);
        bench::figure("star figures",
                      bench::format("%.0f x %.0f: %.0f ms a frame (min %.0f, max %.0f of %.0f), "
                                    "at most %.3f bytes a sample held (%.1f MiB)",
                                    s.w, s.h, t.median, t.min, t.max, rounds, static_cast<double>(peak) / cells,
                                    static_cast<double>(peak) / 1048576.0));
        bench::figure("star figures found",
                      bench::format("%.0f x %.0f: %.0f stars (%.0f saturated, %.0f at the edge, %.0f blended), "
                                    "HFR %.4f, %.0f hot pixels, %.0f bad columns",
                                    s.w, s.h, f.starCount, f.saturatedCount, f.edgeStars, f.blendedStars,
                                    f.hfr.value_or(0.0), f.hotPixels, static_cast<double>(f.badColumns.size())));
    }
    return 0;
}
