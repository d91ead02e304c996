// The frame: the noise-free charge and sample of every box, the keyed noise, the scene that holds
// the sky, the sensor and the optics, and FrameRenderer, which renders a frame a few rows at a
// time with the very operations of the per-pixel definitions.
#include "sky_model.h"

#include <algorithm>
#include <cmath>

#include "sky_parts.h"

namespace orvantelle {

namespace sim {
using namespace parts;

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

}   // namespace sim
}   // namespace orvantelle
