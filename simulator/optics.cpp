// The optics between the field and the sensor: the lens's falloff and the shadows of dust.
#include "sky_model.h"

#include <algorithm>
#include <cmath>

#include "sky_parts.h"

namespace orvantelle {

namespace sim {
namespace parts {

// Pixels count from 1, so the centre lies (width - 1) / 2 from the first one; a 5 x 3 sensor gives
// 2 and 1, and a squared corner distance of 5. The result times that distance is 1 /
// sqrt(kCornerIllumination) - 1.
double falloffScale(const Optics& optics)
{
    const double halfWidth = (optics.width - 1) / 2.0;
    const double halfHeight = (optics.height - 1) / 2.0;
    const double corner = halfWidth * halfWidth + halfHeight * halfHeight;
    // A 1 x 1 sensor would divide by zero. The size tests are needed as well: 0 x 0 gives a corner
    // of 0.5.
    if (optics.width < 1 || optics.height < 1 || corner <= 0.0)
        return 0.0;
    return (1.0 / std::sqrt(kCornerIllumination) - 1.0) / corner;
}

}   // namespace parts

using namespace parts;

Optics makeOptics(uint64_t seed, int32_t width, int32_t height)
{
    Optics optics;
    if (width < 1 || height < 1)
        return optics;
    optics.width = width;
    optics.height = height;
    // A generator of the sensor pattern's, with a part of its own: the dust of a sensor stays
    // where it is whatever the other parts draw.
    uint64_t state = patternState(seed, 3);
    // A quarter of the side at most, so the span left for centres cannot turn negative: with a
    // margin of 2, width 9 puts them from 3 to 7.
    const double marginX = std::min(kDustGreatestRadius, (width - 1) / 4.0);
    const double marginY = std::min(kDustGreatestRadius, (height - 1) / 4.0);
    optics.dust.reserve(kDustCount);
    for (int i = 0; i < kDustCount; ++i) {
        DustShadow shadow{};
        // The order of the four draws is part of the pattern: swapping them moves the dust for the
        // same seed.
        shadow.x = 1.0 + marginX + uniformDeviate(state) * (width - 1 - 2 * marginX);
        shadow.y = 1.0 + marginY + uniformDeviate(state) * (height - 1 - 2 * marginY);
        shadow.radius = kDustLeastRadius + uniformDeviate(state) * (kDustGreatestRadius - kDustLeastRadius);
        shadow.depth = kDustLeastDepth + uniformDeviate(state) * (kDustGreatestDepth - kDustLeastDepth);
        optics.dust.push_back(shadow);
    }
    return optics;
}

double vignetting(const Optics& optics, int32_t x, int32_t y)
{
    const double scale = falloffScale(optics);
    return falloffFactor(columnFalloff(optics, scale, x) + rowFalloff(optics, scale, y));
}

double dustTransmission(const DustShadow& shadow, int32_t x, int32_t y)
{
    const int32_t reach = dustReach(shadow);
    // Beyond the reach the shadow counts as nothing, which spares most pixels the exponentials.
    if (std::abs(x - nearestPixel(shadow.x)) > reach || std::abs(y - nearestPixel(shadow.y)) > reach)
        return 1.0;
    const double r = std::hypot(x - shadow.x, y - shadow.y);
    // A soft step: 0.5 on the rim, towards 1 inside and 0 outside.
    auto edge = [](double d) { return 1.0 / (1.0 + std::exp(-d / kDustEdge)); };
    // The second, smaller disc gives back part of the light, so the shadow is a ring.
    return 1.0 - shadow.depth * (edge(shadow.radius - r) - kDustHoleLight * edge(kDustHoleRadius * shadow.radius - r));
}

// Shadows that overlap multiply: two that each pass 0.9 leave 0.81.
double opticsFactor(const Optics& optics, int32_t x, int32_t y)
{
    double factor = vignetting(optics, x, y);
    for (const DustShadow& shadow : optics.dust)
        factor *= dustTransmission(shadow, x, y);
    return factor;
}

}   // namespace sim
}   // namespace orvantelle
