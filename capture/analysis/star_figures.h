#pragma once
// The stars of a light frame and how sharp they are: a count and the median half-flux radius
// (HFR) that an imager watches through a night, for clouds and for focus.
//
// The frame's sky is estimated on a coarse grid of cells (a clipped median of each, its noise
// from the differences of neighbouring samples), so that a gradient or the optics' falloff does
// not read as stars; each star's own sky is the median of a ring around it. A star is a local maximum standing kStarDetectionSigma noise deviations
// above that sky whose light spreads over its neighbours: a lone bright pixel (a hot pixel, a
// cosmic ray) does not, and columns whose level stands apart from their neighbours' all down the
// frame (hot or dead columns) are read as the mean of the columns beside them, never as stars.
// A peak that does not stand out of a brighter star's light is part of it.
//
// What is counted and what is measured:
// - a star whose measuring box leaves the frame is not counted (edgeStars);
// - two stars whose light falls in each other's aperture are neither counted nor measured
//   (blendedStars): the radius of either would be wrong;
// - a star with a sample at or above the saturation level is counted (saturatedCount) but has no
//   radius: its flattened top would make it look larger than it is;
// - each other star's radius is that of the circle around its centroid that holds half of its
//   light above the local sky. Its pixels' own width is taken out (a pixel's light is spread
//   over the pixel, which widens every star by the same amount): the radius is that of the star's
//   light as it reached the sensor, in pixels of the frame as read (binned pixels), so that a
//   star reads the same wherever it falls on the pixel grid. Stars that stand too little above
//   the noise for their radius to mean much (below kHfrLeastPeakSigma) are counted, not
//   measured.
//
// A star must spread over more than one pixel to be told from a hot pixel: in a frame binned
// so far that the stars' width falls below about 1.5 pixels (full width at half maximum), many
// are taken for hot pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvantelle {

// How far above the sky a peak must stand, in the sky's noise deviations, to be a star.
inline constexpr double kStarDetectionSigma = 5.0;
// How far above the sky a star's peak must stand for its radius to count in the median.
inline constexpr double kHfrLeastPeakSigma = 10.0;

struct MeasuredStar {
    double x = 0;                // centroid, frame columns counted from 1 (column c spans c - 0.5 .. c + 0.5)
    double y = 0;                // centroid, frame rows counted from 1
    double peak = 0;             // ADU above the sky at the brightest sample
    double flux = 0;             // ADU above the sky within the aperture
    std::optional<double> hfr;   // frame pixels; none for a saturated or faint star
    bool saturated = false;
};

struct StarFigures {
    int32_t starCount = 0;             // stars counted, saturated ones included
    int32_t saturatedCount = 0;        // of them, those with a saturated sample
    std::optional<double> hfr;         // median over the measured stars; none without one
    double background = 0;             // median level of the sky, ADU
    double noise = 0;                  // median noise of the sky, ADU rms
    int32_t hotPixels = 0;             // peaks above the limit taken for hot pixels or cosmic rays
    int32_t edgeStars = 0;             // stars too near the frame's edge to measure
    int32_t blendedStars = 0;          // stars too near another to measure
    std::vector<int32_t> badColumns;   // frame columns (from 1) read as their neighbours' mean
    std::vector<MeasuredStar> stars;   // the counted stars, brightest peak first
};

// The stars of a frame of `width` x `height` samples, row after row. Samples at or above
// `saturation` are saturated (0: the samples' full range, 65535). A frame whose samples do not
// number width x height, or smaller than 16 x 16, has no star and zero figures.
StarFigures measureStars(std::span<const uint16_t> samples, int32_t width, int32_t height, int32_t saturation);
}   // namespace orvantelle
