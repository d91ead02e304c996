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

const DefectColumn* findColumn(const SensorPattern& sensor, int32_t x)
{
    const auto at = std::lower_bound(sensor.columns.begin(), sensor.columns.end(), x,
                                     [](const DefectColumn& c, int32_t column) { return c.x < column; });
    return at != sensor.columns.end() && at->x == x ? &*at : nullptr;
}

bool hotPixelBefore(const HotPixel& p, int32_t x, int32_t y) { return p.y < y || (p.y == y && p.x < x); }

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

// A generator of its own for each part of the pattern, so that changing one part (say, the
// number of hot pixels) leaves the others where they were.
uint64_t patternState(uint64_t seed, uint64_t part) { return mix64(mix64(seed ^ 0xD1B54A32D192ED03ull) + part); }

int32_t uniformIndex(uint64_t& state, int32_t from, int32_t to)
{
    const int64_t span = static_cast<int64_t>(to) - from + 1;
    return from + static_cast<int32_t>(static_cast<int64_t>(uniformDeviate(state) * static_cast<double>(span)));
}

// The vignetting in parts, so that FrameRenderer's column table and row term hold the very
// terms vignetting adds, in the same order: q = columnFalloff + rowFalloff.

// k of q = k r^2: 1 / (1 + k rc^2)^2 = kCornerIllumination at the distance rc from the centre of
// the sensor to the centre of a corner pixel. 0 without a sensor size (or of one pixel).
double falloffScale(const Optics& optics)
{
    const double halfWidth = (optics.width - 1) / 2.0;
    const double halfHeight = (optics.height - 1) / 2.0;
    const double corner = halfWidth * halfWidth + halfHeight * halfHeight;
    if (optics.width < 1 || optics.height < 1 || corner <= 0.0)
        return 0.0;
    return (1.0 / std::sqrt(kCornerIllumination) - 1.0) / corner;
}

// Measured from the centre of the sensor, (width + 1) / 2: pixels the same distance either side
// get the same term to the last bit.
double columnFalloff(const Optics& optics, double scale, int32_t x)
{
    const double dx = x - (optics.width + 1) / 2.0;
    return scale * dx * dx;
}

double rowFalloff(const Optics& optics, double scale, int32_t y)
{
    const double dy = y - (optics.height + 1) / 2.0;
    return scale * dy * dy;
}

double falloffFactor(double q)
{
    const double u = 1.0 + q;
    return 1.0 / (u * u);
}

// The half side of the square of pixels, around the pixel nearest its centre, that a shadow
// darkens.
int32_t dustReach(const DustShadow& shadow)
{
    return static_cast<int32_t>(std::ceil(shadow.radius)) + kDustReachBeyond;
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

uint64_t noisePrefix(uint64_t seed, uint64_t frameIndex)
{
    return mix64(mix64(seed + 0x9E3779B97F4A7C15ull) + frameIndex);
}

uint64_t noiseKeyAt(uint64_t prefix, int32_t x, int32_t y, uint32_t kind)
{
    const uint64_t position = (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
    return mix64(mix64(prefix + position) + kind);
}

uint64_t noiseKey(uint64_t seed, uint64_t frameIndex, int32_t x, int32_t y, uint32_t kind)
{
    return noiseKeyAt(noisePrefix(seed, frameIndex), x, y, kind);
}

double gaussianDeviate(uint64_t key)
{
    // Twelve 16-bit uniform deviates, each (u + 0.5) / 65536. Every partial sum of such values
    // is exact in a double, so the sum is the integer sum of the u plus twelve halves, whatever
    // the order: added as integers, it is the same value at a fraction of the cost.
    uint64_t state = key;
    uint32_t sum = 0;
    for (int draw = 0; draw < 3; ++draw) {
        const uint64_t bits = splitMix64(state);
        const uint32_t low = static_cast<uint32_t>(bits);
        const uint32_t high = static_cast<uint32_t>(bits >> 32);
        sum += (low & 0xFFFF) + (low >> 16) + (high & 0xFFFF) + (high >> 16);
    }
    return (static_cast<double>(sum) + 6.0) / 65536.0 - 6.0;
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
    const double marginX = std::min(kDustGreatestRadius, (width - 1) / 4.0);
    const double marginY = std::min(kDustGreatestRadius, (height - 1) / 4.0);
    optics.dust.reserve(kDustCount);
    for (int i = 0; i < kDustCount; ++i) {
        DustShadow shadow{};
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
    if (std::abs(x - nearestPixel(shadow.x)) > reach || std::abs(y - nearestPixel(shadow.y)) > reach)
        return 1.0;
    const double r = std::hypot(x - shadow.x, y - shadow.y);
    auto edge = [](double d) { return 1.0 / (1.0 + std::exp(-d / kDustEdge)); };
    return 1.0 - shadow.depth * (edge(shadow.radius - r) - kDustHoleLight * edge(kDustHoleRadius * shadow.radius - r));
}

double opticsFactor(const Optics& optics, int32_t x, int32_t y)
{
    double factor = vignetting(optics, x, y);
    for (const DustShadow& shadow : optics.dust)
        factor *= dustTransmission(shadow, x, y);
    return factor;
}

std::vector<Star> sceneStars(int32_t width, int32_t height) { return makeStarField(kSkySeed, width, height); }

Scene makeScene(int32_t width, int32_t height)
{
    Scene scene;
    scene.stars = sceneStars(width, height);
    const std::vector<Star> bright(scene.stars.begin(),
                                   scene.stars.begin() + std::min<size_t>(scene.stars.size(), kBrightStarCount));
    scene.sensor = makeSensorPattern(kSkySeed, width, height, bright);
    scene.optics = makeOptics(kSkySeed, width, height);
    return scene;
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

int32_t frameWidth(const FrameRequest& request)
{
    return request.binX > 0 ? (request.x2 - request.x1 + 1) / request.binX : 0;
}

int32_t frameHeight(const FrameRequest& request)
{
    return request.binY > 0 ? (request.y2 - request.y1 + 1) / request.binY : 0;
}

double expectedCharge(const Scene& scene, int32_t x, int32_t y, int64_t exposedMs, bool shutterOpen,
                      const FlatPanel& panel)
{
    if (!collectsCharge(scene.sensor, x))
        return 0.0;
    const double t = seconds(exposedMs);
    const double dark = darkRate(scene.sensor, x, y) * t;
    if (!shutterOpen)
        return dark;
    double light = 0.0;
    if (panel.on) {
        light = panel.rate * t;   // the panel covers the telescope: no sky, no star
    } else {
        light = kSkyRate * t;
        for (const Star& star : scene.stars)
            light += starCharge(star, x, y, t);
    }
    return dark + opticsFactor(scene.optics, x, y) * light;
}

double boxCharge(const Scene& scene, const FrameRequest& request, int32_t column, int32_t row)
{
    const int32_t boxX = request.x1 + (column - 1) * request.binX;
    const int32_t boxY = request.y1 + (row - 1) * request.binY;
    double sum = 0.0;
    for (int32_t y = boxY; y < boxY + request.binY; ++y)
        for (int32_t x = boxX; x < boxX + request.binX; ++x)
            sum += expectedCharge(scene, x, y, request.exposedMs, request.shutterOpen, request.panel);
    return sum;
}

double expectedSample(const Scene& scene, const FrameRequest& request, int32_t column, int32_t row)
{
    const int32_t boxX = request.x1 + (column - 1) * request.binX;
    const int32_t boxY = request.y1 + (row - 1) * request.binY;
    return std::min(biasLevel(scene.sensor, boxX, boxY) + boxCharge(scene, request, column, row),
                    static_cast<double>(kSaturation));
}

double frameCoordinate(double sensor, int32_t origin, int32_t binning)
{
    // Box c covers sensor pixels origin + (c - 1) b .. origin + c b - 1, centred on
    // origin + (c - 1) b + (b - 1) / 2.
    return (sensor - origin - (binning - 1) / 2.0) / binning + 1.0;
}

FrameRenderer::FrameRenderer(const Scene& scene, const FrameRequest& request)
    : scene_(scene), request_(request), width_(std::max(frameWidth(request), 0)),
      height_(std::max(frameHeight(request), 0)), seconds_(seconds(request.exposedMs)),
      noisePrefix_(noisePrefix(request.seed, request.frameIndex))
{
    const SensorPattern& sensor = scene.sensor;
    const int32_t bandW = width_ * request.binX;
    lit_ = request.shutterOpen;
    stars_ = lit_ && !request.panel.on;
    uniformLight_ = request.panel.on ? request.panel.rate * seconds_ : kSkyRate * seconds_;
    falloffScale_ = falloffScale(scene.optics);
    columnRate_.resize(static_cast<size_t>(bandW));
    columnDark_.resize(static_cast<size_t>(bandW));
    columnFalloff_.resize(static_cast<size_t>(bandW));
    for (int32_t i = 0; i < bandW; ++i) {
        const int32_t x = request.x1 + i;
        // darkRate's sum for a pixel without a hot pixel of its own.
        const double rate = columnDarkRate(sensor, x);
        if (!collectsCharge(sensor, x))
            deadColumns_.push_back(i);
        columnRate_[static_cast<size_t>(i)] = rate;
        columnDark_[static_cast<size_t>(i)] = rate * seconds_;
        columnFalloff_[static_cast<size_t>(i)] = columnFalloff(scene.optics, falloffScale_, x);
    }
    boxBias_.resize(static_cast<size_t>(width_));
    for (int32_t c = 0; c < width_; ++c) {
        // biasLevel's first two terms; the row's term follows per row.
        boxBias_[static_cast<size_t>(c)] = columnBias(sensor, request.x1 + c * request.binX);
    }
}

void FrameRenderer::renderRows(int32_t first, int32_t count, uint16_t* out, std::vector<double>& scratch) const
{
    const SensorPattern& sensor = scene_.sensor;
    const FrameRequest& request = request_;
    const int32_t bandW = width_ * request.binX;
    const double t = seconds_;
    // One sensor row of charges at a time, summed into the boxes as it comes: the working memory
    // is that of a row, whatever the binning.
    scratch.resize(3 * static_cast<size_t>(bandW) + static_cast<size_t>(width_));
    double* const line = scratch.data();   // the charge, dark current first
    double* const light = line + bandW;
    double* const factor = light + bandW;
    double* const boxes = factor + bandW;
    for (int32_t r = first; r < first + count; ++r) {
        const int32_t bandY = request.y1 + r * request.binY;
        std::fill(boxes, boxes + width_, 0.0);
        for (int32_t y = bandY; y < bandY + request.binY; ++y) {
            // The charge of each pixel of the row: the same operations as expectedCharge. The
            // dark current; then the light, the stars in list order over their stamps' parts of
            // the row; then the optics factor, the falloff and the dust in list order over
            // their reach; and the light through the optics added to the dark charge.
            std::copy(columnDark_.begin(), columnDark_.end(), line);
            auto hot = std::lower_bound(sensor.hotPixels.begin(), sensor.hotPixels.end(), 0,
                                        [&](const HotPixel& p, int) { return hotPixelBefore(p, request.x1, y); });
            for (; hot != sensor.hotPixels.end() && hot->y == y && hot->x < request.x1 + bandW; ++hot) {
                const size_t i = static_cast<size_t>(hot->x - request.x1);
                line[i] = (columnRate_[i] + hot->rate) * t;
            }
            if (lit_) {
                std::fill(light, light + bandW, uniformLight_);
                if (stars_) {
                    for (const Star& star : scene_.stars) {
                        if (std::abs(y - nearestPixel(star.y)) > kStampRadius)
                            continue;
                        const int32_t cx = nearestPixel(star.x);
                        const int32_t xFrom = std::max(cx - kStampRadius, request.x1);
                        const int32_t xTo = std::min(cx + kStampRadius, request.x1 + bandW - 1);
                        for (int32_t x = xFrom; x <= xTo; ++x)
                            light[x - request.x1] += starCharge(star, x, y, t);
                    }
                }
                const double rowTerm = rowFalloff(scene_.optics, falloffScale_, y);
                for (int32_t i = 0; i < bandW; ++i)
                    factor[i] = falloffFactor(columnFalloff_[static_cast<size_t>(i)] + rowTerm);
                for (const DustShadow& shadow : scene_.optics.dust) {
                    const int32_t reach = dustReach(shadow);
                    if (std::abs(y - nearestPixel(shadow.y)) > reach)
                        continue;
                    const int32_t cx = nearestPixel(shadow.x);
                    const int32_t xFrom = std::max(cx - reach, request.x1);
                    const int32_t xTo = std::min(cx + reach, request.x1 + bandW - 1);
                    for (int32_t x = xFrom; x <= xTo; ++x)
                        factor[x - request.x1] *= dustTransmission(shadow, x, y);
                }
                for (int32_t i = 0; i < bandW; ++i)
                    line[i] += factor[i] * light[i];
            }
            for (const int32_t i : deadColumns_)
                line[i] = 0.0;
            // Box by box, row after row of the box, column after column: expectedSample's order.
            for (int32_t c = 0; c < width_; ++c) {
                const double* box = line + static_cast<size_t>(c) * request.binX;
                double sum = boxes[c];
                for (int32_t dx = 0; dx < request.binX; ++dx)
                    sum += box[dx];
                boxes[c] = sum;
            }
        }

        const double rowTerm = rowBias(sensor, bandY);
        uint16_t* const row = out + static_cast<size_t>(r - first) * width_;
        for (int32_t c = 0; c < width_; ++c) {
            const double sum = boxes[c];
            const int32_t boxX = request.x1 + c * request.binX;
            const double shot = gaussianDeviate(noiseKeyAt(noisePrefix_, boxX, bandY, 0));
            const double read = kReadNoise * gaussianDeviate(noiseKeyAt(noisePrefix_, boxX, bandY, 1));
            const double charged = sum + std::sqrt(std::max(sum, 0.0)) * shot;
            const double bias = boxBias_[static_cast<size_t>(c)] + rowTerm;
            const double value = std::floor(bias + charged + read + 0.5);
            row[c] = static_cast<uint16_t>(std::clamp(value, 0.0, static_cast<double>(kSaturation)));
        }
    }
}

std::vector<uint16_t> renderFrame(const Scene& scene, const FrameRequest& request)
{
    const FrameRenderer renderer(scene, request);
    if (renderer.width() <= 0 || renderer.height() <= 0)
        return {};
    std::vector<uint16_t> frame(static_cast<size_t>(renderer.width()) * renderer.height());
    std::vector<double> scratch;
    renderer.renderRows(0, renderer.height(), frame.data(), scratch);
    return frame;
}

}  // namespace sim
