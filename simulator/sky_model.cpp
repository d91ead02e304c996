#include "sky_model.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// SplitMix64's output function: a strong 64-bit mix on its own, used to combine key parts.
uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniformDeviate(uint64_t& state)
{
    return static_cast<double>(splitMix64(state) >> 11) * 0x1p-53;   // [0, 1), 53 bits
}

double seconds(int64_t ms)
{
    return static_cast<double>(ms) / 1000.0;
}

int32_t nearestPixel(double coordinate)
{
    return static_cast<int32_t>(std::floor(coordinate + 0.5));
}

// The part of a unit Gaussian spot centred at `centre` that falls on pixel `pixel` along one
// axis. Integrating over the pixel (not sampling its centre) keeps a star's flux whole whatever
// the binning.
double pixelShare(double centre, int32_t pixel)
{
    constexpr double k = 1.0 / (kPsfSigma * 1.4142135623730951);
    return 0.5 * (std::erf((pixel + 0.5 - centre) * k) - std::erf((pixel - 0.5 - centre) * k));
}

// Light a star puts on one sensor pixel; nothing beyond its stamp, whose edge lies past six
// standard deviations, so the stamp loses no measurable flux.
double starCharge(const Star& star, int32_t x, int32_t y, double exposedSeconds)
{
    if (std::abs(x - nearestPixel(star.x)) > kStampRadius || std::abs(y - nearestPixel(star.y)) > kStampRadius)
        return 0.0;
    return star.flux * exposedSeconds * pixelShare(star.x, x) * pixelShare(star.y, y);
}

// ADU per second that a pixel collects before any star: its dark current, and the sky while
// the shutter is open. expectedCharge and renderFrame both multiply this sum by the time, so
// that they agree to the last bit.
double backgroundRate(const SensorPattern& sensor, int32_t x, int32_t y, bool shutterOpen)
{
    return darkRate(sensor, x, y) + (shutterOpen ? kSkyRate : 0.0);
}

const DefectColumn* findColumn(const SensorPattern& sensor, int32_t x)
{
    const auto at = std::lower_bound(sensor.columns.begin(), sensor.columns.end(), x,
                                     [](const DefectColumn& c, int32_t column) { return c.x < column; });
    return at != sensor.columns.end() && at->x == x ? &*at : nullptr;
}

bool hotPixelBefore(const HotPixel& p, int32_t x, int32_t y)
{
    return p.y < y || (p.y == y && p.x < x);
}

// A generator of its own for each part of the pattern, so that changing one part (say, the
// number of hot pixels) leaves the others where they were.
uint64_t patternState(uint64_t seed, uint64_t part)
{
    return mix64(mix64(seed ^ 0xD1B54A32D192ED03ull) + part);
}

int32_t uniformIndex(uint64_t& state, int32_t from, int32_t to)
{
    const int64_t span = static_cast<int64_t>(to) - from + 1;
    return from + static_cast<int32_t>(static_cast<int64_t>(uniformDeviate(state) * static_cast<double>(span)));
}

bool farFromAll(const Star& candidate, const std::vector<Star>& stars)
{
    return std::all_of(stars.begin(), stars.end(), [&](const Star& s) {
        return std::hypot(s.x - candidate.x, s.y - candidate.y) >= kMinStarSeparation;
    });
}

}  // namespace

uint64_t splitMix64(uint64_t& state)
{
    state += 0x9E3779B97F4A7C15ull;
    return mix64(state);
}

uint64_t noiseKey(uint64_t seed, uint64_t frameIndex, int32_t x, int32_t y, uint32_t kind)
{
    const uint64_t position = (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
    uint64_t h = mix64(seed + 0x9E3779B97F4A7C15ull);
    h = mix64(h + frameIndex);
    h = mix64(h + position);
    return mix64(h + kind);
}

double gaussianDeviate(uint64_t key)
{
    // Twelve 16-bit uniform deviates, each (u + 0.5) / 65536: sums of such values are exact in
    // a double, so the deviate does not depend on the compiler or the library.
    uint64_t state = key;
    double sum = 0.0;
    for (int draw = 0; draw < 3; ++draw) {
        const uint64_t bits = splitMix64(state);
        for (int part = 0; part < 4; ++part)
            sum += static_cast<double>((bits >> (16 * part)) & 0xFFFF) + 0.5;
    }
    return sum / 65536.0 - 6.0;
}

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
    for (int64_t i = 0; i < hotCount; ++i) {
        const HotPixel p{uniformIndex(state, 1, width), uniformIndex(state, 1, height),
                         kHotPixelLeastRate * std::pow(rateSpan, uniformDeviate(state))};
        const auto at = std::lower_bound(sensor.hotPixels.begin(), sensor.hotPixels.end(), p,
                                         [](const HotPixel& a, const HotPixel& b) { return hotPixelBefore(a, b.x, b.y); });
        if (at == sensor.hotPixels.end() || at->x != p.x || at->y != p.y)
            sensor.hotPixels.insert(at, p);   // a second draw on the same pixel is dropped
    }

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

Scene makeScene(int32_t width, int32_t height)
{
    Scene scene;
    scene.stars = makeStarField(kSkySeed, width, height);
    const std::vector<Star> bright(scene.stars.begin(),
                                   scene.stars.begin() + std::min<size_t>(scene.stars.size(), kBrightStarCount));
    scene.sensor = makeSensorPattern(kSkySeed, width, height, bright);
    return scene;
}

double biasLevel(const SensorPattern& sensor, int32_t x, int32_t y)
{
    double level = kBiasLevel;
    if (sensor.width > 1)
        level += kBiasRiseAcross * (x - 1) / (sensor.width - 1);
    if (sensor.height > 1)
        level += kBiasRiseDown * (y - 1) / (sensor.height - 1);
    return level;
}

bool collectsCharge(const SensorPattern& sensor, int32_t x)
{
    const DefectColumn* column = findColumn(sensor, x);
    return column == nullptr || column->kind != ColumnDefect::Dead;
}

double darkRate(const SensorPattern& sensor, int32_t x, int32_t y)
{
    const DefectColumn* column = findColumn(sensor, x);
    if (column != nullptr && column->kind == ColumnDefect::Dead)
        return 0.0;
    double rate = kDarkRate;
    if (column != nullptr)
        rate += kHotColumnRate;
    const auto hot = std::lower_bound(sensor.hotPixels.begin(), sensor.hotPixels.end(), 0,
                                      [&](const HotPixel& p, int) { return hotPixelBefore(p, x, y); });
    if (hot != sensor.hotPixels.end() && hot->x == x && hot->y == y)
        rate += hot->rate;
    return rate;
}

int32_t frameWidth(const FrameRequest& request)
{
    return request.binX > 0 ? (request.x2 - request.x1 + 1) / request.binX : 0;
}

int32_t frameHeight(const FrameRequest& request)
{
    return request.binY > 0 ? (request.y2 - request.y1 + 1) / request.binY : 0;
}

double expectedCharge(const Scene& scene, int32_t x, int32_t y, int64_t exposedMs, bool shutterOpen)
{
    if (!collectsCharge(scene.sensor, x))
        return 0.0;
    const double t = seconds(exposedMs);
    double charge = backgroundRate(scene.sensor, x, y, shutterOpen) * t;
    if (shutterOpen) {
        for (const Star& star : scene.stars)
            charge += starCharge(star, x, y, t);
    }
    return charge;
}

double expectedSample(const Scene& scene, const FrameRequest& request, int32_t column, int32_t row)
{
    const int32_t boxX = request.x1 + (column - 1) * request.binX;
    const int32_t boxY = request.y1 + (row - 1) * request.binY;
    double sum = 0.0;
    for (int32_t y = boxY; y < boxY + request.binY; ++y)
        for (int32_t x = boxX; x < boxX + request.binX; ++x)
            sum += expectedCharge(scene, x, y, request.exposedMs, request.shutterOpen);
    return std::min(biasLevel(scene.sensor, boxX, boxY) + sum, static_cast<double>(kSaturation));
}

double frameCoordinate(double sensor, int32_t origin, int32_t binning)
{
    // Box c covers sensor pixels origin + (c - 1) b .. origin + c b - 1, centred on
    // origin + (c - 1) b + (b - 1) / 2.
    return (sensor - origin - (binning - 1) / 2.0) / binning + 1.0;
}

std::vector<uint16_t> renderFrame(const Scene& scene, const FrameRequest& request)
{
    const int32_t w = frameWidth(request);
    const int32_t h = frameHeight(request);
    if (w <= 0 || h <= 0)
        return {};

    // One row of boxes at a time, so a large sensor needs the charges of binY sensor rows only.
    const SensorPattern& sensor = scene.sensor;
    const int32_t bandW = w * request.binX;
    const int32_t bandH = request.binY;
    const double t = seconds(request.exposedMs);
    std::vector<double> charge(static_cast<size_t>(bandW) * bandH);
    std::vector<uint16_t> frame(static_cast<size_t>(w) * h);
    for (int32_t r = 0; r < h; ++r) {
        const int32_t bandY = request.y1 + r * request.binY;
        // The same additions as expectedCharge, pixel by pixel: the background, then the stars
        // in list order, each over the part of its stamp that falls in the band.
        for (int32_t dy = 0; dy < bandH; ++dy)
            for (int32_t x = 0; x < bandW; ++x)
                charge[static_cast<size_t>(dy) * bandW + x] =
                    backgroundRate(sensor, request.x1 + x, bandY + dy, request.shutterOpen) * t;
        if (request.shutterOpen) {
            for (const Star& star : scene.stars) {
                const int32_t cx = nearestPixel(star.x);
                const int32_t cy = nearestPixel(star.y);
                const int32_t xFrom = std::max(cx - kStampRadius, request.x1);
                const int32_t xTo = std::min(cx + kStampRadius, request.x1 + bandW - 1);
                const int32_t yFrom = std::max(cy - kStampRadius, bandY);
                const int32_t yTo = std::min(cy + kStampRadius, bandY + bandH - 1);
                for (int32_t y = yFrom; y <= yTo; ++y)
                    for (int32_t x = xFrom; x <= xTo; ++x)
                        charge[static_cast<size_t>(y - bandY) * bandW + (x - request.x1)] += starCharge(star, x, y, t);
            }
        }
        for (const DefectColumn& column : sensor.columns) {
            if (column.kind != ColumnDefect::Dead || column.x < request.x1 || column.x >= request.x1 + bandW)
                continue;
            for (int32_t dy = 0; dy < bandH; ++dy)
                charge[static_cast<size_t>(dy) * bandW + (column.x - request.x1)] = 0.0;
        }
        for (int32_t dy = 0; dy < bandH; ++dy) {
            for (int32_t x = 0; x < bandW; ++x) {
                double& q = charge[static_cast<size_t>(dy) * bandW + x];
                const uint64_t key = noiseKey(request.seed, request.frameIndex, request.x1 + x, bandY + dy, 0);
                q += std::sqrt(std::max(q, 0.0)) * gaussianDeviate(key);
            }
        }
        for (int32_t c = 0; c < w; ++c) {
            double sum = 0.0;
            for (int32_t dy = 0; dy < bandH; ++dy)
                for (int32_t dx = 0; dx < request.binX; ++dx)
                    sum += charge[static_cast<size_t>(dy) * bandW + (c * request.binX + dx)];
            const int32_t boxX = request.x1 + c * request.binX;
            const double read = kReadNoise * gaussianDeviate(noiseKey(request.seed, request.frameIndex, boxX, bandY, 1));
            const double value = std::floor(biasLevel(sensor, boxX, bandY) + sum + read + 0.5);
            frame[static_cast<size_t>(r) * w + c] =
                static_cast<uint16_t>(std::clamp(value, 0.0, static_cast<double>(kSaturation)));
        }
    }
    return frame;
}

}  // namespace sim
