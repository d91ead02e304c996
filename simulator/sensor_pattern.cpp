// The sensor's fixed pattern: the bias and its gradient, the hot pixels, the hot and dead
// columns, and the dark current they give each pixel.
#include "sky_model.h"

#include <algorithm>
#include <cmath>

#include "sky_parts.h"

namespace orvantelle {

namespace sim {
namespace parts {

const DefectColumn* findColumn(const SensorPattern& sensor, int32_t x)
{
    const auto at = std::lower_bound(sensor.columns.begin(), sensor.columns.end(), x,
                                     [](const DefectColumn& c, int32_t column) { return c.x < column; });
    return at != sensor.columns.end() && at->x == x ? &*at : nullptr;
}

// biasLevel and darkRate in parts, so that FrameRenderer's column and row tables hold the very
// terms the per-pixel definitions add, in the same order.

// The bias's base and its rise across the sensor: biasLevel's first two terms.
double columnBias(const SensorPattern& sensor, int32_t x)
{
    double level = kBiasLevel;
    if (sensor.width > 1)
        level += kBiasRiseAcross * (x - 1) / (sensor.width - 1);
    return level;
}

// The bias's rise down the sensor: biasLevel's last term, 0 on a flat pattern.
double rowBias(const SensorPattern& sensor, int32_t y)
{
    return sensor.height > 1 ? kBiasRiseDown * (y - 1) / (sensor.height - 1) : 0.0;
}

// The dark current of a column's pixels without a hot pixel of their own; 0 on a dead column.
double columnDarkRate(const SensorPattern& sensor, int32_t x)
{
    const DefectColumn* column = findColumn(sensor, x);
    if (column == nullptr)
        return kDarkRate;
    return column->kind == ColumnDefect::Dead ? 0.0 : kDarkRate + kHotColumnRate;
}

}   // namespace parts

using namespace parts;
namespace {

int32_t uniformIndex(uint64_t& state, int32_t from, int32_t to)
{
    const int64_t span = static_cast<int64_t>(to) - from + 1;
    return from + static_cast<int32_t>(static_cast<int64_t>(uniformDeviate(state) * static_cast<double>(span)));
}

}   // namespace

SensorPattern makeSensorPattern(uint64_t seed, int32_t width, int32_t height, const std::vector<Star>& keepWhole)
{
    SensorPattern sensor;
    if (width < 1 || height < 1)
        return sensor;
    sensor.width = width;
    sensor.height = height;

    uint64_t state = patternState(seed, 1);
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t hotCount = std::max<int64_t>(1, pixels / kPixelsPerHotPixel);
    const double rateSpan = kHotPixelGreatestRate / kHotPixelLeastRate;
    sensor.hotPixels.reserve(static_cast<size_t>(hotCount));
    for (int64_t i = 0; i < hotCount; ++i) {
        const HotPixel p{uniformIndex(state, 1, width), uniformIndex(state, 1, height),
                         kHotPixelLeastRate * std::pow(rateSpan, uniformDeviate(state))};
        sensor.hotPixels.push_back(p);
    }
    // Sorted once, not kept sorted draw by draw: a large sensor has tens of thousands. The stable
    // sort keeps the draws of one pixel in their order, and a second draw on a pixel is dropped.
    std::stable_sort(sensor.hotPixels.begin(), sensor.hotPixels.end(),
                     [](const HotPixel& a, const HotPixel& b) { return hotPixelBefore(a, b.x, b.y); });
    sensor.hotPixels.erase(std::unique(sensor.hotPixels.begin(), sensor.hotPixels.end(),
                                       [](const HotPixel& a, const HotPixel& b) { return a.x == b.x && a.y == b.y; }),
                           sensor.hotPixels.end());

    // Columns away from the edges, each at least a stamp away from the stars to keep whole.
    state = patternState(seed, 2);
    const int32_t margin = std::min(8, (width - 1) / 4);
    auto clear = [&](int32_t x) {
        if (findColumn(sensor, x) != nullptr)
            return false;
        return std::none_of(keepWhole.begin(), keepWhole.end(),
                            [&](const Star& s) { return std::abs(x - nearestPixel(s.x)) <= kStampRadius; });
    };
    constexpr int kPlacementAttempts = 200;   // then a column may cross a star
    for (int i = 0; i < kHotColumnCount + kDeadColumnCount; ++i) {
        int32_t x = 0;
        for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
            x = uniformIndex(state, 1 + margin, width - margin);
            if (clear(x))
                break;
        }
        if (findColumn(sensor, x) != nullptr)
            continue;   // a sensor too narrow for this many defects
        const DefectColumn column{x, i < kHotColumnCount ? ColumnDefect::Hot : ColumnDefect::Dead};
        sensor.columns.insert(std::lower_bound(sensor.columns.begin(), sensor.columns.end(), x,
                                               [](const DefectColumn& c, int32_t v) { return c.x < v; }),
                              column);
    }
    return sensor;
}

double biasLevel(const SensorPattern& sensor, int32_t x, int32_t y)
{
    return columnBias(sensor, x) + rowBias(sensor, y);   // + 0.0 on a flat sensor: the same level
}

bool collectsCharge(const SensorPattern& sensor, int32_t x)
{
    const DefectColumn* column = findColumn(sensor, x);
    return column == nullptr || column->kind != ColumnDefect::Dead;
}

double darkRate(const SensorPattern& sensor, int32_t x, int32_t y)
{
    if (!collectsCharge(sensor, x))
        return 0.0;
    double rate = columnDarkRate(sensor, x);
    const auto hot = std::lower_bound(sensor.hotPixels.begin(), sensor.hotPixels.end(), 0,
                                      [&](const HotPixel& p, int) { return hotPixelBefore(p, x, y); });
    if (hot != sensor.hotPixels.end() && hot->x == x && hot->y == y)
        rate += hot->rate;
    return rate;
}

}   // namespace sim
}   // namespace orvantelle
