#pragma once
// The automatic stretch of a frame's PNG preview. A raw frame shows almost black: its sky lies a
// few hundred counts above the bias out of 65535, its faint stars a few hundred more.
#include <cstdint>
#include <span>
#include <vector>

namespace orvantelle {

struct Stretch {
    uint16_t black = 0;     // this value and below show black
    uint16_t white = 0;     // this value and above show white
    double midtone = 0.5;   // the point of black..white that shows mid-gray: 0.5 is linear
};

// Median and robust spread (1.4826 times the median absolute deviation) of the samples, and
// their extremes.
struct SampleStatistics {
    uint16_t median = 0;
    double sigma = 0;
    uint16_t maximum = 0;
    uint16_t minimum = 0;
};
SampleStatistics sampleStatistics(std::span<const uint16_t> samples);

// The midtone that shows `value`, a fraction of black..white, as the gray fraction `target`.
double midtoneFor(double value, double target);

// The preview's stretch: black a little below the sky background, white at the brightest
// sample, and the midtone that shows the background dark gray, so that the noise stays quiet
// and the faint stars stand out.
Stretch automaticStretch(std::span<const uint16_t> samples);
// The same from the samples' statistics, when they are at hand.
Stretch automaticStretch(const SampleStatistics& stats);

// The gray of each of the 65536 sample values: the midtone transfer curve between black and
// white. With white not above black, every value above black shows white.
std::vector<uint8_t> grayTable(const Stretch& stretch);
}   // namespace orvantelle
