#pragma once
// The simulated sensor and sky: a fixed field of stars, the sensor's fixed pattern (bias
// gradient, hot pixels, hot and dead columns) and the value every sample of a frame takes. No Windows header: the native tests check it with sanitizers, and any test that looks at
// a frame taken through the simulator computes here where the stars must stand.
//
// Coordinates are sensor pixels counted from 1, as the driver's window is: pixel (x, y) spans
// x - 0.5 .. x + 0.5 and y - 0.5 .. y + 0.5, so a star at (x, y) = (100.0, 50.0) is centred on
// pixel (100, 50). Values are ADU with a gain of 1 electron per ADU: a charge of q ADU carries a
// shot noise of sqrt(q) ADU.
//
// Random numbers: SplitMix64 (Steele, Lea and Flood). The star field and the sensor's pattern
// are sequences started from the sky seed, the same in every run, as a real sky and a real
// sensor are. The noise of a frame is keyed, not sequenced: the shot noise of each sample's
// charge and its read noise come from a generator started at a key mixed from (seed, frame
// index, sensor column and row of the sample's box, kind), so a window of a frame holds exactly
// the samples of the full frame with the same index and binning whose boxes start at the same
// pixels, and a frame's noise does not depend on how it is cut or in what order it is rendered.
// Binning sums the charges of a box on the chip before the box is read, so the shot noise is
// that of the sum: one draw per sample, whatever the binning (a sum of Poisson charges is a
// Poisson charge), and a binned frame costs its samples, not its sensor pixels.
// A Gaussian deviate is the sum of 12 uniform deviates minus 6: only additions of exact values,
// so it is the same on every build, and it is bounded to +-6 standard deviations.
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr double kBiasLevel = 1000.0;      // electronic offset at pixel (1, 1), added once per sample
inline constexpr double kBiasRiseAcross = 12.0;   // ADU more at the last column than at the first
inline constexpr double kBiasRiseDown = 4.0;      // ADU more at the last row than at the first
inline constexpr double kDarkRate = 5.0;       // ADU per second per sensor pixel: no cooling
inline constexpr double kSkyRate = 40.0;       // ADU per second per sensor pixel, shutter open
inline constexpr double kReadNoise = 8.0;      // ADU rms, once per sample as it is digitised
inline constexpr double kPsfSigma = 1.2;       // sensor pixels
inline constexpr int32_t kSaturation = 32767;  // the level the plug-in reports to the host
inline constexpr int32_t kStampRadius = 8;     // pixels around a star that receive its light (> 6 sigma)
inline constexpr int kDefaultStarCount = 40;
inline constexpr int kBrightStarCount = 6;     // the first stars of the list are the bright ones
inline constexpr double kMinStarSeparation = 12.0;
inline constexpr uint64_t kSkySeed = 1;   // the sky and the sensor of every run

// The sensor's defects: about one hot pixel in 3000 (131 on 768 x 512), each with a dark current
// of its own from 20 to 2000 ADU/s spread logarithmically; a few columns whose every pixel has
// more dark current, and one that collects no charge at all.
inline constexpr int32_t kPixelsPerHotPixel = 3000;
inline constexpr double kHotPixelLeastRate = 20.0;
inline constexpr double kHotPixelGreatestRate = 2000.0;
inline constexpr int kHotColumnCount = 2;
inline constexpr double kHotColumnRate = 25.0;   // ADU per second per pixel above kDarkRate
inline constexpr int kDeadColumnCount = 1;

struct Star {
    double x;      // sensor column of the centre
    double y;      // sensor row of the centre
    double flux;   // ADU per second over the whole spot
};

// The star field of a sensor: deterministic from the seed and the sensor size. Centres keep a
// margin from the edges and a distance from each other (as far as the sensor allows), so each
// star is one whole, separate spot on a full frame. The first kBrightStarCount stars are bright
// (150 000 to 450 000 ADU/s), the others faint (1 000 to 60 000 ADU/s, spread logarithmically,
// so the faintest are at the edge of the noise in a short exposure).
std::vector<Star> makeStarField(uint64_t seed, int32_t width, int32_t height, int count = kDefaultStarCount);

struct HotPixel {
    int32_t x;     // sensor column
    int32_t y;     // sensor row
    double rate;   // ADU per second above kDarkRate
};

enum class ColumnDefect { Hot, Dead };

struct DefectColumn {
    int32_t x;
    ColumnDefect kind;
};

// What makes a sensor's frames differ from a flat field the same way every time. An empty
// pattern (the default) is a perfect sensor: flat bias, no defect.
struct SensorPattern {
    int32_t width = 0, height = 0;       // the sensor the bias gradient spans; 0: flat bias
    std::vector<HotPixel> hotPixels;     // sorted by row, then column; one per pixel at most
    std::vector<DefectColumn> columns;   // sorted by column; one defect per column at most
};

// The pattern of a sensor: deterministic from the seed and the sensor size. Defect columns keep
// clear of the stamps of the stars in `keepWhole`, so that the bright stars stay measurable.
SensorPattern makeSensorPattern(uint64_t seed, int32_t width, int32_t height, const std::vector<Star>& keepWhole);

// Everything in the camera's view that does not change from frame to frame.
struct Scene {
    std::vector<Star> stars;
    SensorPattern sensor;
};

// The simulated camera's sky and sensor for a sensor size: the same in every run.
Scene makeScene(int32_t width, int32_t height);

// makeScene's stars alone, without the cost of building the sensor's pattern.
std::vector<Star> sceneStars(int32_t width, int32_t height);

// The electronic offset a sample read at sensor pixel (x, y) starts from.
double biasLevel(const SensorPattern& sensor, int32_t x, int32_t y);

// Dark current of sensor pixel (x, y) in ADU per second; 0 on a dead column.
double darkRate(const SensorPattern& sensor, int32_t x, int32_t y);

// False on a dead column: the pixel collects neither light nor dark current.
bool collectsCharge(const SensorPattern& sensor, int32_t x);

// One frame as the driver was asked for it: the window and binning of the exposure, the time
// actually exposed (shorter than asked after an abort) and whether light reached the sensor.
struct FrameRequest {
    int32_t x1 = 1, x2 = 1, y1 = 1, y2 = 1;   // sensor window, inclusive
    int32_t binX = 1, binY = 1;
    int64_t exposedMs = 0;
    bool shutterOpen = true;
    uint64_t seed = 0;                        // of the noise
    uint64_t frameIndex = 0;                  // counts the exposures since the driver opened
};

// The frame holds whole boxes only: columns and rows the binning cannot fill are dropped.
int32_t frameWidth(const FrameRequest& request);    // (x2 - x1 + 1) / binX
int32_t frameHeight(const FrameRequest& request);   // (y2 - y1 + 1) / binY

// Noise-free charge (ADU, bias excluded) of sensor pixel (x, y): its dark current, and with the
// shutter open the sky and the part of each star's Gaussian spot that falls on the pixel;
// nothing on a dead column.
double expectedCharge(const Scene& scene, int32_t x, int32_t y, int64_t exposedMs, bool shutterOpen);

// The noise-free charge of the box of frame column c and row r (counted from 1), bias excluded:
// binning sums the charges of the box on the chip, row after row of the box, column after column.
// The box of (c, r) starts at sensor pixel (x1 + (c - 1) binX, y1 + (r - 1) binY).
double boxCharge(const Scene& scene, const FrameRequest& request, int32_t column, int32_t row);

// Noise-free sample at frame column c and row r: the box's charge, then the bias of the box's
// first pixel added once as the sum is read; clipped at kSaturation.
double expectedSample(const Scene& scene, const FrameRequest& request, int32_t column, int32_t row);

// A sensor coordinate as a continuous frame coordinate (1-based, like the columns): sensor
// pixel x lands in frame column (x - origin) / binning + 1 (integer division); a star's centre
// at sensor x is seen at frameCoordinate(x, x1, binX).
double frameCoordinate(double sensor, int32_t origin, int32_t binning);

// The frame the sensor delivers: frameHeight rows of frameWidth samples, in host byte order.
// Each sample is the charge of its box (boxCharge's sum, in its order) with one
// shot-noise draw on it (kind 0) and the read noise (kind 1), both keyed at the box's first
// pixel, on the bias; rounded and clipped to 0 .. kSaturation. Needs a non-empty frame.
std::vector<uint16_t> renderFrame(const Scene& scene, const FrameRequest& request);

// renderFrame a few rows at a time, for a frame that is rendered while it is read out: what
// depends on the frame alone is worked out once, and any rows may be rendered in any order, on
// any number of threads at once (each with working memory of its own), giving renderFrame's
// samples exactly. Holds on to `scene`, which must outlive it.
class FrameRenderer {
public:
    FrameRenderer(const Scene& scene, const FrameRequest& request);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Frame rows first .. first + count - 1 (counted from 0), count rows of width() samples in
    // host byte order, into `out`. `scratch` is the caller's, kept from call to call so that a
    // thread allocates it once.
    void renderRows(int32_t first, int32_t count, uint16_t* out, std::vector<double>& scratch) const;

private:
    const Scene& scene_;
    FrameRequest request_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    double seconds_ = 0.0;
    uint64_t noisePrefix_ = 0;
    // Per column of the band of sensor pixels under a row of boxes, counted from x1:
    std::vector<double> columnRate_;     // dark rate of an ordinary pixel of the column
    std::vector<double> columnCharge_;   // background charge of such a pixel over the exposure
    std::vector<double> boxBias_;        // per box: the bias of its first pixel but for the row's part
    std::vector<int32_t> deadColumns_;   // band columns that collect nothing
};

// The driver hands the plug-in each sample with its two bytes exchanged; the plug-in exchanges
// them back.
constexpr uint16_t exchangeBytes(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// One step of SplitMix64.
uint64_t splitMix64(uint64_t& state);

// The generator key of one noise draw: kind 0 is the shot noise of the sample whose box starts
// at (x, y), kind 1 its read noise.
uint64_t noiseKey(uint64_t seed, uint64_t frameIndex, int32_t x, int32_t y, uint32_t kind);

// noiseKey in two steps, the first of which is the same for every draw of a frame:
// noiseKey(seed, frameIndex, x, y, kind) == noiseKeyAt(noisePrefix(seed, frameIndex), x, y, kind).
uint64_t noisePrefix(uint64_t seed, uint64_t frameIndex);
uint64_t noiseKeyAt(uint64_t prefix, int32_t x, int32_t y, uint32_t kind);

// A standard Gaussian deviate, bounded to -6 .. 6, from the generator started at the key.
double gaussianDeviate(uint64_t key);

}  // namespace sim
