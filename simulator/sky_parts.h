#pragma once
// The pieces the sky model's files share: the generators' mixing and the sequences drawn from it,
// a star's light on a pixel, the sensor pattern's and the optics' terms as FrameRenderer takes
// them apart. Inside the model only (star_field.cpp, sensor_pattern.cpp, optics.cpp,
// sky_model.cpp); what a test or the driver uses is in sky_model.h. The small ones are inline:
// FrameRenderer calls them for every pixel, as it did when they lived in one file.
#include <algorithm>
#include <cmath>

#include "sky_model.h"

namespace orvantelle {

namespace sim::parts {

// SplitMix64's output function: a strong 64-bit mix on its own, used to combine key parts.
inline uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline double uniformDeviate(uint64_t& state)
{
    return static_cast<double>(splitMix64(state) >> 11) * 0x1p-53;   // [0, 1), 53 bits
}

inline double seconds(int64_t ms) { return static_cast<double>(ms) / 1000.0; }

inline int32_t nearestPixel(double coordinate) { return static_cast<int32_t>(std::floor(coordinate + 0.5)); }

// The part of a unit Gaussian spot centred at `centre` that falls on pixel `pixel` along one
// axis. Integrating over the pixel (not sampling its centre) keeps a star's flux whole whatever
// the binning.
inline double pixelShare(double centre, int32_t pixel)
{
    constexpr double k = 1.0 / (kPsfSigma * 1.4142135623730951);
    return 0.5 * (std::erf((pixel + 0.5 - centre) * k) - std::erf((pixel - 0.5 - centre) * k));
}

// Light a star puts on one sensor pixel; nothing beyond its stamp, whose edge lies past six
// standard deviations, so the stamp loses no measurable flux.
inline double starCharge(const Star& star, int32_t x, int32_t y, double exposedSeconds)
{
    if (std::abs(x - nearestPixel(star.x)) > kStampRadius || std::abs(y - nearestPixel(star.y)) > kStampRadius)
        return 0.0;
    return star.flux * exposedSeconds * pixelShare(star.x, x) * pixelShare(star.y, y);
}

inline bool hotPixelBefore(const HotPixel& p, int32_t x, int32_t y) { return p.y < y || (p.y == y && p.x < x); }

// A generator of its own for each part of the pattern, so that changing one part (say, the
// number of hot pixels) leaves the others where they were.
inline uint64_t patternState(uint64_t seed, uint64_t part) { return mix64(mix64(seed ^ 0xD1B54A32D192ED03ull) + part); }

const DefectColumn* findColumn(const SensorPattern& sensor, int32_t x);

// biasLevel and darkRate in parts, so that FrameRenderer's column and row tables hold the very
// terms the per-pixel definitions add, in the same order.

// The bias's base and its rise across the sensor: biasLevel's first two terms.
double columnBias(const SensorPattern& sensor, int32_t x);

// The bias's rise down the sensor: biasLevel's last term, 0 on a flat pattern.
double rowBias(const SensorPattern& sensor, int32_t y);

// The dark current of a column's pixels without a hot pixel of their own; 0 on a dead column.
double columnDarkRate(const SensorPattern& sensor, int32_t x);

// The vignetting in parts, so that FrameRenderer's column table and row term hold the very
// terms vignetting adds, in the same order: q = columnFalloff + rowFalloff.

// k of q = k r^2: 1 / (1 + k rc^2)^2 = kCornerIllumination at the distance rc from the centre of
// the sensor to the centre of a corner pixel. 0 without a sensor size (or of one pixel).
double falloffScale(const Optics& optics);

// Measured from the centre of the sensor, (width + 1) / 2: pixels the same distance either side
// get the same term to the last bit.
inline double columnFalloff(const Optics& optics, double scale, int32_t x)
{
    const double dx = x - (optics.width + 1) / 2.0;
    return scale * dx * dx;
}

inline double rowFalloff(const Optics& optics, double scale, int32_t y)
{
    const double dy = y - (optics.height + 1) / 2.0;
    return scale * dy * dy;
}

inline double falloffFactor(double q)
{
    const double u = 1.0 + q;
    return 1.0 / (u * u);
}

// The half side of the square of pixels, around the pixel nearest its centre, that a shadow
// darkens.
inline int32_t dustReach(const DustShadow& shadow)
{
    return static_cast<int32_t>(std::ceil(shadow.radius)) + kDustReachBeyond;
}

}   // namespace sim::parts
}   // namespace orvantelle
