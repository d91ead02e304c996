#include "capture/writing/preview_stretch.h"

#include <algorithm>
#include <cmath>

namespace orvantelle {

namespace {

// Black this many robust sigmas below the median: the darkest noise just reaches black.
constexpr double kBlackSigmas = 2.8;
// The background's gray: dark, yet the sky is seen to be there.
constexpr double kBackgroundGray = 0.15;
constexpr double kMadToSigma = 1.4826;

using Histogram = std::vector<uint64_t>;

// The value of the given rank (from 0) in ascending order.
std::size_t valueAtRank(const Histogram& histogram, uint64_t rank)
{
    uint64_t seen = 0;
    for (std::size_t value = 0; value < histogram.size(); ++value) {
        seen += histogram[value];
        if (seen > rank)
            return value;
    }
    return histogram.size() - 1;
}

// The midtone transfer function: 0 stays 0, 1 stays 1, m goes to 0.5.
double midtoneTransfer(double x, double m)
{
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    return (m - 1) * x / ((2 * m - 1) * x - m);
}

}  // namespace

SampleStatistics sampleStatistics(std::span<const uint16_t> samples)
{
    if (samples.empty())
        return {};
    // Histograms of the 65536 values: no sort of a copy of the frame.
    Histogram values(65536, 0);
    for (uint16_t s : samples)
        ++values[s];
    const uint64_t middle = (samples.size() - 1) / 2;
    const std::size_t median = valueAtRank(values, middle);
    Histogram deviations(65536, 0);
    std::size_t maximum = 0;
    std::size_t minimum = values.size();
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (values[v] == 0)
            continue;
        deviations[v > median ? v - median : median - v] += values[v];
        maximum = v;
        minimum = std::min(minimum, v);
    }
    return {static_cast<uint16_t>(median), kMadToSigma * static_cast<double>(valueAtRank(deviations, middle)),
            static_cast<uint16_t>(maximum), static_cast<uint16_t>(minimum)};
}

double midtoneFor(double value, double target)
{
    if (value <= 0 || value >= 1)
        return 0.5;
    return value * (target - 1) / (2 * value * target - target - value);
}

Stretch automaticStretch(std::span<const uint16_t> samples) { return automaticStretch(sampleStatistics(samples)); }

Stretch automaticStretch(const SampleStatistics& stats)
{
    Stretch stretch;
    stretch.black = static_cast<uint16_t>(std::max(0.0, std::floor(stats.median - kBlackSigmas * stats.sigma)));
    stretch.white = stats.maximum;
    if (stretch.white > stretch.black) {
        const double background = (stats.median - stretch.black) / static_cast<double>(stretch.white - stretch.black);
        stretch.midtone = midtoneFor(background, kBackgroundGray);
    }
    return stretch;
}

std::vector<uint8_t> grayTable(const Stretch& stretch)
{
    // A table of the 65536 possible outputs costs less than a curve per sample of a big frame.
    std::vector<uint8_t> table(65536, 0);
    const double span = static_cast<double>(stretch.white) - stretch.black;
    for (uint32_t v = 0; v < table.size(); ++v) {
        if (v <= stretch.black)
            table[v] = 0;
        else if (span <= 0 || v >= stretch.white)
            table[v] = 255;
        else
            table[v] = static_cast<uint8_t>(
                std::lround(255.0 * midtoneTransfer((v - stretch.black) / span, stretch.midtone)));
    }
    return table;
}
}   // namespace orvantelle
