#pragma once
// The simulated sensor and sky: a fixed field of stars, the telescope's optics (vignetting and
// dust shadows), the sensor's fixed pattern (bias gradient, hot pixels, hot and dead columns), a
// flat panel that can cover the telescope, and the value every sample of a frame takes. No
// Windows header: the native tests check it with sanitizers, and any test that looks at a frame
// taken through the simulator computes here where the stars must stand.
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

namespace orvantelle {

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

// The optics: the light that reaches a sensor pixel is the light of the field times the pixel's
// optics factor, 1 at the centre of the sensor. It falls off towards the edges by the cos^4 law
// of a lens, 1 / (1 + (r / f)^2)^2 at a distance r from the centre, with f chosen so that the
// centre of a corner pixel gets kCornerIllumination of the centre's light; and dust on the window
// in front of the sensor casts soft ring shadows, the out-of-focus image of a telescope's pupil
// with its central obstruction. The factor scales every light (stars, sky, a flat panel), never
// the bias or the dark current, which the sensor makes itself: a flat frame corrects it.
inline constexpr double kCornerIllumination = 0.8;
inline constexpr int kDustCount = 5;
inline constexpr double kDustLeastRadius = 10.0;   // sensor pixels, to the ring's outer edge
inline constexpr double kDustGreatestRadius = 20.0;
inline constexpr double kDustLeastDepth = 0.02;   // the light lost on the ring
inline constexpr double kDustGreatestDepth = 0.05;
inline constexpr double kDustHoleRadius = 0.45;   // of the outer radius: the obstruction's shadow
inline constexpr double kDustHoleLight = 0.7;     // of the ring's loss given back inside the hole
inline constexpr double kDustEdge = 2.0;          // sensor pixels over which an edge fades
inline constexpr int32_t kDustReachBeyond = 24;   // 12 edges: past it the loss is below 1e-6 of the light

// A flat panel, switched on in the settings, stands for a user's panel over the telescope: with
// the shutter open the sensor sees its uniform light through the optics, in place of the sky and
// the stars; with the shutter closed, nothing. Its brightness is the ADU per second it gives a
// sensor pixel where the optics factor is 1.
inline constexpr int32_t kDefaultPanelBrightness = 5000;   // a 3 s flat is about half full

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

// The shadow a speck of dust casts: light lost at distance r from its centre, with S(d) the
// logistic 1 / (1 + exp(-d / kDustEdge)):
//   depth * (S(radius - r) - kDustHoleLight * S(kDustHoleRadius * radius - r)),
// a dark ring of about `depth` with a lighter centre; nothing more than kDustReachBeyond pixels
// past `radius` (along either axis, from the pixel nearest the centre).
struct DustShadow {
    double x;        // sensor column of the centre
    double y;        // sensor row of the centre
    double radius;   // to the ring's outer edge, sensor pixels
    double depth;    // the fraction of the light lost on the ring
};

// What lies between the field and the sensor. An empty one (the default) is perfect optics:
// every pixel gets all the light.
struct Optics {
    int32_t width = 0, height = 0;   // the sensor the falloff spans; 0: no falloff
    std::vector<DustShadow> dust;    // in the order their shadows are applied
};

// The optics of a sensor: deterministic from the seed and the sensor size.
Optics makeOptics(uint64_t seed, int32_t width, int32_t height);

// The falloff alone at sensor pixel (x, y): 1 / (1 + q)^2, q = k ((x - xc)^2 + (y - yc)^2), with
// (xc, yc) the centre of the sensor; 1 without a sensor size.
double vignetting(const Optics& optics, int32_t x, int32_t y);

// The fraction of the light that one dust shadow lets through at sensor pixel (x, y).
double dustTransmission(const DustShadow& shadow, int32_t x, int32_t y);

// The fraction of the field's light that reaches sensor pixel (x, y): vignetting, then times
// the transmission of each dust shadow whose reach holds the pixel, in list order. A function of
// the pixel alone: a binned box sums the light of its pixels, each with its own factor.
double opticsFactor(const Optics& optics, int32_t x, int32_t y);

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
    Optics optics;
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

// A flat panel over the telescope, as the settings have it.
struct FlatPanel {
    bool on = false;
    double rate = kDefaultPanelBrightness;   // ADU per second per sensor pixel, before the optics
};

// One frame as the driver was asked for it: the window and binning of the exposure, the time
// actually exposed (shorter than asked after an abort), whether light reached the sensor and
// what light: the sky and its stars, or a flat panel.
struct FrameRequest {
    int32_t x1 = 1, x2 = 1, y1 = 1, y2 = 1;   // sensor window, inclusive
    int32_t binX = 1, binY = 1;
    int64_t exposedMs = 0;
    bool shutterOpen = true;
    uint64_t seed = 0;                        // of the noise
    uint64_t frameIndex = 0;                  // counts the exposures since the driver opened
    FlatPanel panel;
};

// The frame holds whole boxes only: columns and rows the binning cannot fill are dropped.
int32_t frameWidth(const FrameRequest& request);    // (x2 - x1 + 1) / binX
int32_t frameHeight(const FrameRequest& request);   // (y2 - y1 + 1) / binY

// Noise-free charge (ADU, bias excluded) of sensor pixel (x, y): its dark current, and with the
// shutter open the light through the optics: the sky and the part of each star's Gaussian spot
// that falls on the pixel, or the panel's light when it is on. Nothing on a dead column. In
// this order: light = sky t, plus each star's share in list order (or light = panel rate t);
// charge = dark rate t + opticsFactor * light.
double expectedCharge(const Scene& scene, int32_t x, int32_t y, int64_t exposedMs, bool shutterOpen,
                      const FlatPanel& panel = {});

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
    double falloffScale_ = 0.0;   // k of the vignetting's q = k r^2
    double uniformLight_ = 0.0;   // sky or panel light of a pixel over the exposure, before the optics
    bool lit_ = false;            // any light reaches the sensor
    bool stars_ = false;          // the stars are part of it
    // Per column of the band of sensor pixels under a row of boxes, counted from x1:
    std::vector<double> columnRate_;     // dark rate of an ordinary pixel of the column
    std::vector<double> columnDark_;     // dark charge of such a pixel over the exposure
    std::vector<double> columnFalloff_;   // the column's term of the vignetting's q
    std::vector<double> boxBias_;        // per box: the bias of its first pixel but for the row's part
    std::vector<int32_t> deadColumns_;   // band columns that collect nothing
};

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
}   // namespace orvantelle
