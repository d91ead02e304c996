// The star field: where the stars stand and how bright they are, the same in every run.
#include "sky_model.h"

#include <algorithm>
#include <cmath>

#include "sky_parts.h"

namespace orvantelle {

namespace sim {
using namespace parts;
namespace {

bool farFromAll(const Star& candidate, const std::vector<Star>& stars)
{
    return std::all_of(stars.begin(), stars.end(), [&](const Star& s) {
        return std::hypot(s.x - candidate.x, s.y - candidate.y) >= kMinStarSeparation;
    });
}

}   // namespace

std::vector<Star> makeStarField(uint64_t seed, int32_t width, int32_t height, int count)
{
    std::vector<Star> stars;
    if (width < 1 || height < 1 || count <= 0)
        return stars;
    stars.reserve(static_cast<size_t>(count));
    uint64_t state = seed;
    // A margin of a stamp's core keeps the bright spots whole on a full frame; a small sensor
    // gets a smaller margin rather than no stars.
    const double marginX = std::min(8.0, (width - 1) / 4.0);
    const double marginY = std::min(8.0, (height - 1) / 4.0);
    constexpr int kPlacementAttempts = 200;   // then a star may stand close to another
    for (int i = 0; i < count; ++i) {
        Star star{};
        for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
            star.x = 1.0 + marginX + uniformDeviate(state) * (width - 1 - 2 * marginX);
            star.y = 1.0 + marginY + uniformDeviate(state) * (height - 1 - 2 * marginY);
            if (farFromAll(star, stars))
                break;
        }
        const double u = uniformDeviate(state);
        star.flux = i < kBrightStarCount ? 150000.0 + 300000.0 * u : 1000.0 * std::pow(60.0, u);
        stars.push_back(star);
    }
    return stars;
}

std::vector<Star> sceneStars(int32_t width, int32_t height) { return makeStarField(kSkySeed, width, height); }

}   // namespace sim
}   // namespace orvantelle
