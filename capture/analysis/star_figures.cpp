// The star detector: a sky grid, the frame's bad columns, local maxima of the frame less its sky
// that spread over their neighbours, and each star's half-flux radius from its growth curve.
// Every pass is linear in the frame's samples or in the stars found; neighbours are looked up
// in buckets, never by comparing every star with every other. Nothing held scales with the
// frame's samples: the frame less its sky is read from the frame's own samples as it is needed,
// and the columns' steps are taken a band of columns at a time.
#include "star_figures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <utility>

namespace orvantelle {

namespace {

constexpr int32_t kLeastSide = 16;
constexpr int32_t kCellSide = 64;   // the sky grid's cells, about; a frame narrower than two gets one
constexpr int kClipPasses = 3;      // of the cells' sigma clipping
constexpr double kClipSigma = 3.0;
constexpr double kMadToSigma = 1.4826;         // a normal distribution's sigma per median absolute deviation
constexpr double kLeastNoise = 0.5;            // ADU: a noiseless frame still rounds its samples
constexpr int32_t kMostColumnRows = 1024;      // rows sampled to tell a column's level from its neighbours'
constexpr double kBadColumnSpread = 6.0;       // deviations of the columns' own spread
constexpr double kLeastBadColumnNoise = 0.5;   // of the sky's noise: a smaller step makes no false star
constexpr double kFirstBadColumnPass = 3.0;    // times the limit, for the columns that stand far out
constexpr int32_t kColumnSide = 3;             // good columns either side that a column is compared with
constexpr int32_t kColumnBand = 64;            // columns whose steps are taken side by side
constexpr double kSpreadFraction = 0.3;        // of the peak, the least mean of its four neighbours
constexpr double kProminenceSigma = 2.5;       // a peak over the saddle to a brighter one, in 3x3 means
constexpr double kProminenceFraction = 0.2;    // and of its own 3x3 mean: a column read from its neighbours
                                               // leaves a shallow dip across a star, not two stars
constexpr int32_t kMergeReach = 32;            // pixels: how far a brighter star's light is looked for
constexpr double kApertureHalfRadii = 3.0;     // the aperture's radius in half-maximum radii
constexpr int32_t kLeastAperture = 3;
constexpr int32_t kMostAperture = 40;
constexpr int32_t kDefaultAperture = 5;   // a frame with no star bright enough to size it
constexpr int32_t kSkyRing = 3;           // pixels of local sky around the aperture
constexpr int kSubsamples = 4;            // per pixel side, for the growth curve
// A pixel's light spreads uniformly over it, and the growth curve spreads each sample once more
// over its pixel: a variance of 1/12 each way, twice, which adds 2 ln 2 / 6 to the square of a
// Gaussian's half-flux radius.
constexpr double kPixelWidthSquare = 0.23104906018664842;

struct Frame {
    const uint16_t* samples;
    int32_t width;
    int32_t height;
    uint16_t at(int32_t x, int32_t y) const { return samples[static_cast<size_t>(y) * width + x]; }
};

struct ClippedStats {
    double level = 0;
    double noise = 0;
};

double medianOf(std::vector<float>& values)
{
    if (values.empty())
        return 0;
    const size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(half), values.end());
    double m = values[half];
    if (values.size() % 2 == 0)
        m = (m + *std::max_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(half))) / 2.0;
    return m;
}

// Keys from 0 to below 2^18 in ascending order, in two passes of 9 bits: a cell's samples and
// their differences are integers, and this is several times quicker than the nth_element calls
// that the clipping and the noise take on them otherwise.
void sortKeys(std::vector<int32_t>& keys, std::vector<int32_t>& scratch)
{
    constexpr int kBits = 9;
    constexpr uint32_t kMask = (1u << kBits) - 1;
    std::array<size_t, 2 << kBits> start{};   // both passes' counts, taken in one read
    for (int32_t k : keys) {
        ++start[static_cast<uint32_t>(k) & kMask];
        ++start[(1u << kBits) + ((static_cast<uint32_t>(k) >> kBits) & kMask)];
    }
    scratch.resize(keys.size());
    for (int pass = 0; pass < 2; ++pass) {
        size_t* counts = start.data() + (static_cast<size_t>(pass) << kBits);
        size_t at = 0;
        for (size_t b = 0; b <= kMask; ++b)
            at += std::exchange(counts[b], at);
        const int shift = pass * kBits;
        for (int32_t k : keys)
            scratch[counts[(static_cast<uint32_t>(k) >> shift) & kMask]++] = k;
        keys.swap(scratch);
    }
}

// The median of sorted[first, last) as medianOf takes it: the mean of the two middle ones of an
// even count.
template <typename T>
double sortedMedian(const std::vector<T>& sorted, size_t first, size_t last)
{
    if (first >= last)
        return 0;
    const size_t n = last - first, half = first + n / 2;
    return n % 2 ? static_cast<double>(sorted[half])
                 : (static_cast<double>(sorted[half]) + static_cast<double>(sorted[half - 1])) / 2.0;
}

// What a cell's sky takes: its samples and the differences of neighbouring samples, offset by
// kDifferenceOffset, as sort keys; and room to sort them in.
constexpr int32_t kDifferenceOffset = 65536;
struct CellSamples {
    std::vector<int32_t> values;
    std::vector<int32_t> differences;
    std::vector<int32_t> scratch;
    std::vector<double> deviations;
};

// A cell's sky: the median of its samples, clipped at kClipSigma noise deviations around it a
// few times so that its stars do not lift it; the noise from the differences of neighbouring
// samples (their MAD, over the square root of 2), which a gradient across the cell or a swell of
// nebula does not widen as it widens the samples' own spread. A cell's every other sample each
// way is plenty: the median of a thousand samples is within a few hundredths of the noise.
// Both are sorted once: each clipping keeps a run of the sorted samples, and the differences'
// distances from their median come in order from the two sides of it.
ClippedStats clippedStats(CellSamples& c)
{
    ClippedStats s;
    std::vector<int32_t>& d = c.differences;
    sortKeys(d, c.scratch);
    const double centre = sortedMedian(d, 0, d.size()) - kDifferenceOffset;   // a gradient's share of each difference
    std::vector<double>& deviations = c.deviations;
    deviations.clear();
    size_t right = static_cast<size_t>(
        std::lower_bound(d.begin(), d.end(), centre + kDifferenceOffset, [](int32_t k, double v) { return k < v; })
        - d.begin());
    size_t left = right;
    while (left > 0 || right < d.size()) {
        const double below = left > 0 ? centre - (d[left - 1] - kDifferenceOffset) : 0;
        const double above = right < d.size() ? (d[right] - kDifferenceOffset) - centre : 0;
        if (right == d.size() || (left > 0 && below <= above)) {
            deviations.push_back(below);
            --left;
        } else {
            deviations.push_back(above);
            ++right;
        }
    }
    double spread = kMadToSigma * sortedMedian(deviations, 0, deviations.size());
    // Once more without the differences far out (a star's slopes, where stars fill much of a cell).
    const size_t near = static_cast<size_t>(std::upper_bound(deviations.begin(), deviations.end(), kClipSigma * spread)
                                            - deviations.begin());
    if (near > 0)
        spread = kMadToSigma * sortedMedian(deviations, 0, near);
    s.noise = std::max(kLeastNoise, spread / std::sqrt(2.0));
    std::vector<int32_t>& v = c.values;
    sortKeys(v, c.scratch);
    size_t first = 0, last = v.size();
    for (int pass = 0; pass < kClipPasses && first < last; ++pass) {
        s.level = sortedMedian(v, first, last);
        const double low = s.level - kClipSigma * s.noise;
        const double high = s.level + kClipSigma * s.noise;
        const auto begin = v.begin() + static_cast<ptrdiff_t>(first), end = v.begin() + static_cast<ptrdiff_t>(last);
        const size_t keptFirst = static_cast<size_t>(
            std::lower_bound(begin, end, low, [](int32_t k, double x) { return k < x; }) - v.begin());
        const size_t keptLast = static_cast<size_t>(
            std::upper_bound(begin, end, high, [](double x, int32_t k) { return x < k; }) - v.begin());
        if (keptFirst == first && keptLast == last)
            break;
        first = keptFirst;
        last = std::max(keptFirst, keptLast);
    }
    return s;
}

// The sky level and noise on a grid of cells, read between cell centres by bilinear
// interpolation. Each cell has its own: a cell under a nebula takes the nebula for its sky, so
// that the stars on it are found and the nebula's own swell is not.
class SkyGrid {
public:
    explicit SkyGrid(const Frame& f)
    {
        columns_ = std::max(1, f.width / kCellSide);
        rows_ = std::max(1, f.height / kCellSide);
        const std::vector<int32_t> xEdges = edges(f.width, columns_);
        const std::vector<int32_t> yEdges = edges(f.height, rows_);
        std::vector<double> level(static_cast<size_t>(columns_) * rows_);
        std::vector<double> noise(level.size());
        CellSamples cell;
        for (int32_t j = 0; j < rows_; ++j)
            for (int32_t i = 0; i < columns_; ++i) {
                cell.values.clear();
                cell.differences.clear();
                const int32_t every = xEdges[i + 1] - xEdges[i] >= 2 * kLeastSide ? 2 : 1;
                for (int32_t y = yEdges[j]; y < yEdges[j + 1]; y += every)
                    for (int32_t x = xEdges[i]; x < xEdges[i + 1]; x += every) {
                        cell.values.push_back(f.at(x, y));
                        if (x + 1 < xEdges[i + 1])
                            cell.differences.push_back(f.at(x, y) - f.at(x + 1, y) + kDifferenceOffset);
                    }
                const ClippedStats s = clippedStats(cell);
                level[index(i, j)] = s.level;
                noise[index(i, j)] = s.noise;
            }
        level_ = std::move(level);
        noise_ = std::move(noise);
        std::vector<double> all = noise_;
        std::nth_element(all.begin(), all.begin() + static_cast<ptrdiff_t>(all.size() / 2), all.end());
        medianNoise_ = all[all.size() / 2];
        all = level_;
        std::nth_element(all.begin(), all.begin() + static_cast<ptrdiff_t>(all.size() / 2), all.end());
        medianLevel_ = all[all.size() / 2];
        xAxis_ = axis(xEdges, f.width);
        yAxis_ = axis(yEdges, f.height);
    }

    double level(int32_t x, int32_t y) const { return interpolate(level_, x, y); }
    double noise(int32_t x, int32_t y) const { return interpolate(noise_, x, y); }
    double medianLevel() const { return medianLevel_; }
    double medianNoise() const { return medianNoise_; }
    double leastNoise() const { return *std::min_element(noise_.begin(), noise_.end()); }

    // The sky level, or its noise, along the columns x0 to x1 of a row (out[0] for x0).
    void levelRow(int32_t y, int32_t x0, int32_t x1, std::vector<double>& out) const { row(level_, y, x0, x1, out); }
    void noiseRow(int32_t y, int32_t x0, int32_t x1, std::vector<double>& out) const { row(noise_, y, x0, x1, out); }

    // The least sky level along row y between each cell column's centre and the next's (or the
    // frame's edge beyond the outer ones), by the cell column on the left: out[cell(x)] is at most
    // levelAt(x, y) but for rounding. Between two centres the level lies between theirs; beyond
    // the outer ones it runs on to the frame's edge.
    void leastLevels(int32_t y, std::vector<double>& out) const
    {
        const Place& py = yAxis_[y];
        const int32_t j1 = std::min(py.cell + 1, rows_ - 1);
        out.resize(static_cast<size_t>(columns_));
        for (int32_t i = 0; i < columns_; ++i)
            out[i] = level_[index(i, py.cell)] * (1 - py.weight) + level_[index(i, j1)] * py.weight;
        for (int32_t i = 0; i + 1 < columns_; ++i)
            out[i] = std::min(out[i], out[i + 1]);
        out[0] = std::min(out[0], levelAt(0, y));
        const size_t last = static_cast<size_t>(xAxis_.back().cell);
        out[last] = std::min(out[last], levelAt(width() - 1, y));
    }
    int32_t cell(int32_t x) const { return xAxis_[x].cell; }

    // The sky level at one sample, as levelRow has it (the same steps in the same order: the
    // frame less its sky reads the same whether a row or a sample is taken).
    double levelAt(int32_t x, int32_t y) const
    {
        const Place& py = yAxis_[y];
        const Place& px = xAxis_[x];
        const int32_t j1 = std::min(py.cell + 1, rows_ - 1);
        const int32_t i1 = std::min(px.cell + 1, columns_ - 1);
        const double left = level_[index(px.cell, py.cell)] * (1 - py.weight) + level_[index(px.cell, j1)] * py.weight;
        const double right = level_[index(i1, py.cell)] * (1 - py.weight) + level_[index(i1, j1)] * py.weight;
        return left * (1 - px.weight) + right * px.weight;
    }

private:
    // Where a pixel lies between two cell centres: the lower cell and the weight of the upper;
    // beyond the outer centres the line through the last two goes on (a weight below 0 or above
    // 1), so that a gradient holds to the frame's edges.
    struct Place {
        int32_t cell;
        double weight;
    };

    size_t index(int32_t i, int32_t j) const { return static_cast<size_t>(j) * columns_ + i; }

    static std::vector<int32_t> edges(int32_t side, int32_t cells)
    {
        std::vector<int32_t> e(static_cast<size_t>(cells) + 1);
        for (int32_t i = 0; i <= cells; ++i)
            e[i] = static_cast<int32_t>(static_cast<int64_t>(side) * i / cells);
        return e;
    }

    static std::vector<Place> axis(const std::vector<int32_t>& e, int32_t side)
    {
        const int32_t cells = static_cast<int32_t>(e.size()) - 1;
        std::vector<Place> places(static_cast<size_t>(side));
        int32_t cell = 0;
        for (int32_t p = 0; p < side; ++p) {
            auto centre = [&](int32_t c) { return (e[c] + e[c + 1] - 1) / 2.0; };
            while (cell + 2 < cells && centre(cell + 1) <= p)
                ++cell;
            if (cells == 1)
                places[p] = {0, 0.0};
            else
                places[p] = {cell, (p - centre(cell)) / (centre(cell + 1) - centre(cell))};
        }
        return places;
    }

    int32_t width() const { return static_cast<int32_t>(xAxis_.size()); }

    // mix() for a run of a row in two steps: down between the cell rows once for each cell
    // column the run reads, then across for each pixel.
    void row(const std::vector<double>& grid, int32_t y, int32_t x0, int32_t x1, std::vector<double>& out) const
    {
        const Place& py = yAxis_[y];
        const int32_t j1 = std::min(py.cell + 1, rows_ - 1);
        const int32_t i0 = xAxis_[x0].cell;
        const int32_t iLast = std::min(xAxis_[x1].cell + 1, columns_ - 1);
        down_.resize(static_cast<size_t>(columns_));
        for (int32_t i = i0; i <= iLast; ++i)
            down_[i] = grid[index(i, py.cell)] * (1 - py.weight) + grid[index(i, j1)] * py.weight;
        out.resize(static_cast<size_t>(x1 - x0 + 1));
        for (int32_t x = x0; x <= x1; ++x) {
            const Place& px = xAxis_[x];
            const int32_t i1 = std::min(px.cell + 1, columns_ - 1);
            out[x - x0] = down_[px.cell] * (1 - px.weight) + down_[i1] * px.weight;
        }
    }

    double mix(const std::vector<double>& grid, const Place& px, const Place& py) const
    {
        const int32_t i1 = std::min(px.cell + 1, columns_ - 1);
        const int32_t j1 = std::min(py.cell + 1, rows_ - 1);
        const double top = grid[index(px.cell, py.cell)] * (1 - px.weight) + grid[index(i1, py.cell)] * px.weight;
        const double bottom = grid[index(px.cell, j1)] * (1 - px.weight) + grid[index(i1, j1)] * px.weight;
        return top * (1 - py.weight) + bottom * py.weight;
    }

    double interpolate(const std::vector<double>& grid, int32_t x, int32_t y) const
    {
        return mix(grid, xAxis_[x], yAxis_[y]);
    }

    int32_t columns_ = 1;
    int32_t rows_ = 1;
    std::vector<double> level_;
    std::vector<double> noise_;
    std::vector<Place> xAxis_;
    std::vector<Place> yAxis_;
    mutable std::vector<double> down_;   // row()'s, kept from call to call
    double medianLevel_ = 0;
    double medianNoise_ = 0;
};

// The kColumnSide nearest good columns either side of each column, the nearer first.
constexpr size_t kMostNear = 2 * kColumnSide;
struct NearColumns {
    std::vector<std::array<int32_t, kMostNear>> columns;
    std::vector<size_t> count;
};

NearColumns nearColumns(const std::vector<bool>& good)
{
    const int32_t width = static_cast<int32_t>(good.size());
    NearColumns near{std::vector<std::array<int32_t, kMostNear>>(good.size()), std::vector<size_t>(good.size(), 0)};
    for (int32_t x = 0; x < width; ++x) {
        int32_t taken = 0;
        for (int32_t n = x - 1; n >= 0 && taken < kColumnSide; --n)
            if (good[n])
                near.columns[x][near.count[x]++] = n, ++taken;
        taken = 0;
        for (int32_t n = x + 1; n < width && taken < kColumnSide; ++n)
            if (good[n])
                near.columns[x][near.count[x]++] = n, ++taken;
    }
    return near;
}

// The median of `count` values: six (a column with its three good neighbours
// either side, nearly every column) through a sorting network of min and max, which takes no
// branch on the data; the median is the same as a sort's.
double medianOfFew(std::array<double, kMostNear>& v, size_t count)
{
    if (count == kMostNear) {
        double v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3], v4 = v[4], v5 = v[5];
        auto order = [](double& low, double& high) {
            const double l = std::min(low, high);
            high = std::max(low, high);
            low = l;
        };
        order(v0, v5), order(v1, v3), order(v2, v4);
        order(v1, v2), order(v3, v4);
        order(v0, v3), order(v2, v5);
        order(v0, v1), order(v2, v3), order(v4, v5);
        order(v1, v2), order(v3, v4);
        return (v2 + v3) / 2.0;
    }
    std::sort(v.begin(), v.begin() + static_cast<ptrdiff_t>(count));
    return count % 2 ? v[count / 2] : (v[count / 2 - 1] + v[count / 2]) / 2.0;
}

// The step of each column, all down the frame: the median over the rows of its difference from
// the median of its near good columns, on the rows where those show the sky (a star's light is
// no step). Only the columns marked in `wanted` are taken; the others keep what `steps` holds.
void columnSteps(const Frame& f, const SkyGrid& sky, const NearColumns& nearby, const std::vector<bool>& wanted,
                 std::vector<float>& steps)
{
    const int32_t every = std::max(1, f.height / kMostColumnRows);
    const int32_t rows = (f.height + every - 1) / every;
    const auto& near = nearby.columns;
    const auto& nearCount = nearby.count;
    steps.resize(static_cast<size_t>(f.width), 0.0f);
    // A band of columns at a time, row by row down the band, on the samples less the grid's sky
    // (a gradient across the frame is no step, even at its edges where all neighbours lie on one
    // side); each column's differences in a run of its own. A band's runs are all that is held,
    // never the whole frame's.
    std::vector<float> differences(static_cast<size_t>(kColumnBand) * rows);
    std::vector<int32_t> kept(static_cast<size_t>(kColumnBand));
    std::vector<double> level;
    std::vector<double> noise;
    std::vector<double> residual;
    std::vector<float> column;
    for (int32_t x0 = 0; x0 < f.width; x0 += kColumnBand) {
        const int32_t x1 = std::min(f.width, x0 + kColumnBand) - 1;
        if (std::none_of(wanted.begin() + x0, wanted.begin() + x1 + 1, [](bool w) { return w; }))
            continue;
        int32_t lo = x0, hi = x1;   // the columns the band reads
        for (int32_t x = x0; x <= x1; ++x)
            for (size_t k = 0; k < nearCount[x]; ++k)
                lo = std::min(lo, near[x][k]), hi = std::max(hi, near[x][k]);
        std::fill(kept.begin(), kept.end(), 0);
        residual.resize(static_cast<size_t>(hi - lo + 1));
        for (int32_t y = 0; y < f.height; y += every) {
            sky.levelRow(y, lo, hi, level);
            sky.noiseRow(y, x0, x1, noise);
            for (int32_t x = lo; x <= hi; ++x)
                residual[x - lo] = f.at(x, y) - level[x - lo];
            for (int32_t x = x0; x <= x1; ++x) {
                const size_t count = nearCount[x];
                if (count == 0 || !wanted[x])
                    continue;
                std::array<double, kMostNear> values{};
                for (size_t k = 0; k < count; ++k)
                    values[k] = residual[near[x][k] - lo];
                const double m = medianOfFew(values, count);
                if (m <= kClipSigma * noise[x - x0])
                    differences[static_cast<size_t>(x - x0) * rows + kept[x - x0]++] =
                        static_cast<float>(residual[x - lo] - m);
            }
        }
        for (int32_t x = x0; x <= x1; ++x) {
            if (!wanted[x])
                continue;
            const auto first = differences.begin() + static_cast<ptrdiff_t>(x - x0) * rows;
            column.assign(first, first + kept[x - x0]);
            steps[x] = column.size() >= 8 ? static_cast<float>(medianOf(column)) : 0.0f;
        }
    }
}

// Columns whose level, all down the frame, stands apart from their neighbours': a step far
// outside the spread of the steps of all columns and at least a fraction of the sky's noise. The
// columns far out are found first, then every step again without them, so that a column beside
// a bad one is not taken for bad in turn. A frame where more than a quarter of the columns would
// be bad has a pattern, not defects: none is.
std::vector<int32_t> findBadColumns(const Frame& f, const SkyGrid& sky)
{
    std::vector<bool> good(static_cast<size_t>(f.width), true);
    std::vector<int32_t> bad;
    std::vector<float> steps;
    NearColumns near = nearColumns(good);
    columnSteps(f, sky, near, good, steps);
    for (double strictness : {kFirstBadColumnPass, 1.0}) {
        if (strictness != kFirstBadColumnPass && !bad.empty()) {
            // Again, for the columns whose near good columns have changed: the others' steps stay
            // as they were.
            NearColumns now = nearColumns(good);
            std::vector<bool> changed(good.size(), false);
            for (size_t x = 0; x < good.size(); ++x)
                changed[x] = now.count[x] != near.count[x] || now.columns[x] != near.columns[x];
            columnSteps(f, sky, now, changed, steps);
            near = std::move(now);
        }
        std::vector<float> work;
        for (int32_t x = 0; x < f.width; ++x)
            if (good[x])
                work.push_back(steps[x]);
        const double centre = medianOf(work);
        for (float& w : work)
            w = static_cast<float>(std::abs(w - centre));
        const double spread = kMadToSigma * medianOf(work);
        const double limit = strictness * std::max(kBadColumnSpread * spread, kLeastBadColumnNoise * sky.medianNoise());
        bad.clear();
        for (int32_t x = 0; x < f.width; ++x)
            if (std::abs(steps[x] - centre) > limit)
                bad.push_back(x);
        if (bad.size() * 4 > static_cast<size_t>(f.width))
            return {};
        std::fill(good.begin(), good.end(), true);
        for (int32_t x : bad)
            good[x] = false;
    }
    return bad;
}

// The frame less its sky, with its bad columns read from the nearest good columns either side
// (weighted by distance), as floats; read from the frame's own samples a sample at a time as it
// is asked for, so that no copy of the frame is held.
class CleanFrame {
public:
    CleanFrame(const Frame& f, const std::vector<int32_t>& bad, const SkyGrid& sky)
        : frame_(f), sky_(sky), source_(static_cast<size_t>(f.width), -1)
    {
        std::vector<bool> good(static_cast<size_t>(f.width), true);
        for (int32_t x : bad)
            good[x] = false;
        for (int32_t x : bad) {
            Source s{x, -1, -1, 0.0};
            for (int32_t l = x - 1; l >= 0 && s.left < 0; --l)
                if (good[l])
                    s.left = l;
            for (int32_t r = x + 1; r < f.width && s.right < 0; ++r)
                if (good[r])
                    s.right = r;
            if (s.left >= 0 && s.right >= 0)
                s.weight = static_cast<double>(x - s.left) / (s.right - s.left);
            else if (s.left < 0)
                s.left = s.right, s.weight = 0;
            source_[x] = static_cast<int32_t>(sources_.size());
            sources_.push_back(s);
        }
    }

    bool bad(int32_t x) const { return source_[x] >= 0; }

    // The frame's sample, or for a bad column what its neighbours read.
    double sample(int32_t x, int32_t y) const
    {
        const int32_t s = source_[x];
        return s < 0 ? frame_.at(x, y) : raw(sources_[s], y);
    }

    float at(int32_t x, int32_t y) const { return static_cast<float>(sample(x, y) - sky_.levelAt(x, y)); }

    bool saturated(int32_t x, int32_t y, int32_t limit) const
    {
        const int32_t i = source_[x];
        if (i < 0)
            return frame_.at(x, y) >= limit;
        const Source& s = sources_[i];
        return frame_.at(s.left, y) >= limit || (s.right >= 0 && frame_.at(s.right, y) >= limit);
    }

private:
    struct Source {
        int32_t column;
        int32_t left;    // the good column to read from, or the only one
        int32_t right;   // -1: none on that side
        double weight;   // of the right one
    };

    double raw(const Source& s, int32_t y) const
    {
        const double l = frame_.at(s.left, y);
        return s.right >= 0 && s.weight > 0 ? l * (1 - s.weight) + frame_.at(s.right, y) * s.weight : l;
    }

    Frame frame_;
    const SkyGrid& sky_;
    std::vector<int32_t> source_;   // of each column, its entry in sources_, or -1 for a good one
    std::vector<Source> sources_;
};

struct Peak {
    int32_t x;
    int32_t y;
    float value;   // above the grid's sky
};

// Stars so far by where they stand, in square buckets, to find the near ones of a star.
class Buckets {
public:
    Buckets(int32_t width, int32_t height, int32_t side)
        : side_(side), columns_(width / side + 1), rows_(height / side + 1),
          members_(static_cast<size_t>(columns_) * rows_)
    {}

    void add(int32_t x, int32_t y, size_t id) { members_[bucket(x / side_, y / side_)].push_back(id); }

    // Every id added within `reach` pixels along each axis of (x, y), and perhaps a few more.
    template <typename Visit>
    void near(int32_t x, int32_t y, int32_t reach, Visit visit) const
    {
        const int32_t i0 = std::max(0, (x - reach) / side_), i1 = std::min(columns_ - 1, (x + reach) / side_);
        const int32_t j0 = std::max(0, (y - reach) / side_), j1 = std::min(rows_ - 1, (y + reach) / side_);
        for (int32_t j = j0; j <= j1; ++j)
            for (int32_t i = i0; i <= i1; ++i)
                for (size_t id : members_[bucket(i, j)])
                    visit(id);
    }

private:
    size_t bucket(int32_t i, int32_t j) const { return static_cast<size_t>(j) * columns_ + i; }

    int32_t side_;
    int32_t columns_;
    int32_t rows_;
    std::vector<std::vector<size_t>> members_;
};

double boxMean(const CleanFrame& c, int32_t width, int32_t height, int32_t x, int32_t y)
{
    double sum = 0;
    int n = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height) {
                sum += c.at(x + dx, y + dy);
                ++n;
            }
    return sum / n;
}

// How far a fainter peak stands above the lowest point on the straight way to a brighter one,
// both in 3 x 3 means so that the noise of single samples does not make a saddle, as a share of
// the peak's own mean; below 0 when the peak's mean is not above the sky.
double prominence(const CleanFrame& c, int32_t width, int32_t height, const Peak& faint, const Peak& bright)
{
    const double top = boxMean(c, width, height, faint.x, faint.y);
    const double distance = std::hypot(bright.x - faint.x, bright.y - faint.y);
    const int steps = static_cast<int>(std::ceil(distance));
    double lowest = top;
    for (int k = 1; k <= steps; ++k) {
        const double t = static_cast<double>(k) / steps;
        const int32_t x = static_cast<int32_t>(std::lround(faint.x + t * (bright.x - faint.x)));
        const int32_t y = static_cast<int32_t>(std::lround(faint.y + t * (bright.y - faint.y)));
        lowest = std::min(lowest, boxMean(c, width, height, x, y));
    }
    return top > 0 ? (top - lowest) / top : -1.0;
}

// The distance from a peak at which its light falls to half the peak's, the median of eight
// directions (a neighbour in one direction does not count), read between samples linearly.
double halfMaximumRadius(const CleanFrame& c, int32_t width, int32_t height, const Peak& p)
{
    constexpr std::array<std::array<int32_t, 2>, 8> kDirections{
        {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
    const double half = p.value / 2.0;
    std::array<double, 8> radii{};
    for (size_t d = 0; d < kDirections.size(); ++d) {
        const double unit = std::hypot(kDirections[d][0], kDirections[d][1]);
        double previous = p.value;
        double radius = kMostAperture;
        for (int32_t k = 1; k <= kMostAperture; ++k) {
            const int32_t x = p.x + k * kDirections[d][0];
            const int32_t y = p.y + k * kDirections[d][1];
            if (x < 0 || x >= width || y < 0 || y >= height)
                break;
            const double v = c.at(x, y);
            if (v <= half) {
                radius = unit * (k - 1 + (previous - half) / (previous - v));
                break;
            }
            previous = v;
        }
        radii[d] = radius;
    }
    std::sort(radii.begin(), radii.end());
    return (radii[3] + radii[4]) / 2.0;
}

// The sky around a star: the median of a ring around its peak, and how it slopes across, from the
// medians of the ring's halves (a nebula's flank or a gradient the grid does not follow would
// otherwise pull the centroid uphill and swell the radius).
struct LocalSky {
    int32_t x = 0, y = 0;   // the peak's pixel
    double level = 0;
    double acrossX = 0;   // ADU per pixel
    double acrossY = 0;
    double at(int32_t px, int32_t py) const { return level + acrossX * (px - x) + acrossY * (py - y); }
};

// The radius of the circle around (cx, cy) (0-based pixel centres) that holds half the light
// within `aperture`, each sample spread over its pixel; none when the light is not positive.
std::optional<double> halfFluxRadius(const CleanFrame& c, int32_t px, int32_t py, double cx, double cy,
                                     int32_t aperture, const LocalSky& sky)
{
    // The light in rings of kRingStep pixels, read between ring edges linearly: no sort of the
    // pieces, and far finer than the radius needs.
    constexpr double kRingStep = 1.0 / 32;
    std::vector<double> rings(static_cast<size_t>(aperture / kRingStep) + 1, 0.0);
    double total = 0;
    const int32_t reach = aperture + 1;
    for (int32_t y = py - reach; y <= py + reach; ++y)
        for (int32_t x = px - reach; x <= px + reach; ++x) {
            const double light = (c.at(x, y) - sky.at(x, y)) / (kSubsamples * kSubsamples);
            for (int sy = 0; sy < kSubsamples; ++sy)
                for (int sx = 0; sx < kSubsamples; ++sx) {
                    const double ox = x - 0.5 + (sx + 0.5) / kSubsamples - cx;
                    const double oy = y - 0.5 + (sy + 0.5) / kSubsamples - cy;
                    const double r2 = ox * ox + oy * oy;
                    if (r2 <= aperture * aperture) {
                        rings[static_cast<size_t>(std::sqrt(r2) / kRingStep)] += light;
                        total += light;
                    }
                }
        }
    if (total <= 0)
        return std::nullopt;
    double sum = 0;
    for (size_t k = 0; k < rings.size(); ++k) {
        if (sum + rings[k] >= total / 2 && rings[k] > 0) {
            const double r = (static_cast<double>(k) + (total / 2 - sum) / rings[k]) * kRingStep;
            return std::sqrt(std::max(0.0, r * r - kPixelWidthSquare));
        }
        sum += rings[k];
    }
    return std::nullopt;
}

}   // namespace

StarFigures measureStars(std::span<const uint16_t> samples, int32_t width, int32_t height, int32_t saturation)
{
    StarFigures figures;
    if (width < kLeastSide || height < kLeastSide
        || samples.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return figures;
    const int32_t limit = saturation > 0 ? saturation : 65535;
    const Frame frame{samples.data(), width, height};

    const SkyGrid sky(frame);
    figures.background = sky.medianLevel();
    figures.noise = sky.medianNoise();
    const std::vector<int32_t> bad = findBadColumns(frame, sky);
    for (int32_t x : bad)
        figures.badColumns.push_back(x + 1);
    const CleanFrame clean(frame, bad, sky);

    // Local maxima above the detection limit; of equal neighbours, the first in reading order.
    // A sample below the limit over the least sky of its stretch of the row (by more than rounding
    // can move it) is below the limit: only the rest is taken less its sky.
    std::vector<Peak> peaks;
    const float leastLimit = static_cast<float>(kStarDetectionSigma * sky.leastNoise());
    constexpr double kRounding = 1.0;   // ADU, far more than a float's and the interpolation's rounding
    auto look = [&](int32_t x, int32_t y) {
        const float value = clean.at(x, y);
        if (value < leastLimit || value < kStarDetectionSigma * sky.noise(x, y))
            return;
        bool highest = true;
        for (int32_t dy = -1; dy <= 1 && highest; ++dy)
            for (int32_t dx = -1; dx <= 1 && highest; ++dx) {
                if ((dx == 0 && dy == 0) || x + dx < 0 || x + dx >= width || y + dy < 0 || y + dy >= height)
                    continue;
                const float n = clean.at(x + dx, y + dy);
                const bool before = dy < 0 || (dy == 0 && dx < 0);
                highest = before ? value > n : value >= n;
            }
        if (!highest)
            return;
        double around = 0;
        int count = 0;
        for (auto [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
            if (x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height) {
                around += clean.at(x + dx, y + dy);
                ++count;
            }
        if (around / count < kSpreadFraction * value)
            ++figures.hotPixels;
        else
            peaks.push_back({x, y, value});
    };
    // The stretches of a row that lie between the same two cell centres, as a sample can be
    // compared with a stretch's least level at once: its first column and the next's.
    std::vector<int32_t> stretch{0};
    for (int32_t x = 1; x < width; ++x)
        if (sky.cell(x) != sky.cell(x - 1))
            stretch.push_back(x);
    stretch.push_back(width);
    std::vector<double> least;
    for (int32_t y = 0; y < height; ++y) {
        sky.leastLevels(y, least);
        for (double& l : least)
            l += leastLimit - kRounding;
        const uint16_t* row = samples.data() + static_cast<size_t>(y) * width;
        for (size_t k = 0; k + 1 < stretch.size(); ++k) {
            // A sample is an integer: below the least level it is below its ceiling.
            const double ceiling = std::clamp(std::ceil(least[sky.cell(stretch[k])]), -1.0, 65536.0);
            const int32_t lowest = static_cast<int32_t>(ceiling);
            for (int32_t x = stretch[k]; x < stretch[k + 1]; ++x)
                if (row[x] >= lowest && !clean.bad(x))
                    look(x, y);
        }
        for (int32_t x : bad)
            if (clean.sample(x, y) >= least[sky.cell(x)])
                look(x, y);
    }
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) {
        return a.value != b.value ? a.value > b.value : (a.y != b.y ? a.y < b.y : a.x < b.x);
    });

    // A peak in a brighter star's light, not standing out of it, is part of that star.
    std::vector<Peak> stars;
    {
        Buckets buckets(width, height, kMergeReach);
        for (const Peak& p : peaks) {
            const double noise = sky.noise(p.x, p.y);
            bool part = false;
            buckets.near(p.x, p.y, kMergeReach, [&](size_t id) {
                const Peak& s = stars[id];
                if (!part && std::abs(s.x - p.x) <= kMergeReach && std::abs(s.y - p.y) <= kMergeReach) {
                    const double top = boxMean(clean, width, height, p.x, p.y);
                    const double share = prominence(clean, width, height, p, s);
                    part = share < kProminenceFraction || share * top < kProminenceSigma * noise;
                }
            });
            if (part)
                continue;
            buckets.add(p.x, p.y, stars.size());
            stars.push_back(p);
        }
    }

    // One aperture for the frame, from the half-maximum radius of its well exposed stars.
    std::vector<float> halfRadii;
    for (const Peak& p : stars)
        if (p.value >= kHfrLeastPeakSigma * sky.noise(p.x, p.y) && !clean.saturated(p.x, p.y, limit))
            halfRadii.push_back(static_cast<float>(halfMaximumRadius(clean, width, height, p)));
    const int32_t aperture = halfRadii.empty()
        ? kDefaultAperture
        : std::clamp(static_cast<int32_t>(std::ceil(kApertureHalfRadii * medianOf(halfRadii))), kLeastAperture,
                     kMostAperture);
    const int32_t box = aperture + kSkyRing;

    // The local sky of each star whose box lies inside the frame: a peak that does not stand
    // out of it (a swell of a nebula, a gradient the grid does not follow) is no star.
    struct Candidate {
        Peak peak;
        bool edge = false;
        bool blended = false;
        LocalSky sky;
    };
    std::vector<Candidate> candidates;
    std::vector<float> ring;
    std::array<std::vector<float>, 4> halves;   // left, right, above, below
    for (const Peak& p : stars) {
        Candidate c{p};
        c.edge = p.x - box < 0 || p.y - box < 0 || p.x + box >= width || p.y + box >= height;
        // A star at the edge has the part of its ring inside the frame, and no slope.
        ring.clear();
        for (auto& h : halves)
            h.clear();
        double reachAcross = 0;
        for (int32_t dy = -box; dy <= box; ++dy)
            for (int32_t dx = -box; dx <= box; ++dx) {
                const int32_t r2 = dx * dx + dy * dy;
                const int32_t x = p.x + dx, y = p.y + dy;
                if (r2 <= aperture * aperture || r2 > box * box || x < 0 || x >= width || y < 0 || y >= height)
                    continue;
                const float sample = clean.at(x, y);
                ring.push_back(sample);
                if (dx != 0) {
                    halves[dx < 0 ? 0 : 1].push_back(sample);
                    reachAcross += std::abs(dx);
                }
                if (dy != 0)
                    halves[dy < 0 ? 2 : 3].push_back(sample);
            }
        c.sky = {p.x, p.y, medianOf(ring), 0, 0};
        if (!c.edge && reachAcross > 0) {
            // The ring is the same along both axes: the mean distance of a half from the peak's column
            // is that from its row.
            const double meanAcross = reachAcross / static_cast<double>(halves[0].size() + halves[1].size());
            c.sky.acrossX = (medianOf(halves[1]) - medianOf(halves[0])) / (2 * meanAcross);
            c.sky.acrossY = (medianOf(halves[3]) - medianOf(halves[2])) / (2 * meanAcross);
        }
        if (p.value - c.sky.level < kStarDetectionSigma * sky.noise(p.x, p.y))
            continue;
        candidates.push_back(c);
    }

    // Two stars whose light reaches the other's aperture: neither is measured.
    {
        const int32_t reach = 2 * aperture;
        Buckets buckets(width, height, std::max(reach, 16));
        for (size_t i = 0; i < candidates.size(); ++i)
            buckets.add(candidates[i].peak.x, candidates[i].peak.y, i);
        for (size_t i = 0; i < candidates.size(); ++i)
            buckets.near(candidates[i].peak.x, candidates[i].peak.y, reach, [&](size_t j) {
                const Peak& a = candidates[i].peak;
                const Peak& b = candidates[j].peak;
                if (j != i && std::hypot(a.x - b.x, a.y - b.y) < reach)
                    candidates[i].blended = true;
            });
    }

    std::vector<double> radii;
    for (const Candidate& c : candidates) {
        if (c.edge) {
            ++figures.edgeStars;
            continue;
        }
        if (c.blended) {
            ++figures.blendedStars;
            continue;
        }
        const Peak& p = c.peak;
        MeasuredStar star;
        star.peak = p.value - c.sky.level;
        // The centroid, from the light above the local sky within the aperture around the last
        // one (noise below the sky counts as it comes, or the centroid would lean to the peak's
        // pixel); a faint star's that would wander far off its peak stays there.
        double cx = p.x, cy = p.y;
        for (int pass = 0; pass < 3; ++pass) {
            double sum = 0, sx = 0, sy = 0;
            for (int32_t y = p.y - aperture; y <= p.y + aperture; ++y)
                for (int32_t x = p.x - aperture; x <= p.x + aperture; ++x) {
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > aperture * aperture)
                        continue;
                    const double light = clean.at(x, y) - c.sky.at(x, y);
                    sum += light;
                    sx += light * x;
                    sy += light * y;
                }
            const double wander = aperture;   // a saturated top's first sample may lie well off its centre
            if (sum <= 0 || std::abs(sx / sum - p.x) > wander || std::abs(sy / sum - p.y) > wander) {
                cx = p.x, cy = p.y;
                break;
            }
            cx = sx / sum;
            cy = sy / sum;
        }
        for (int32_t y = p.y - aperture; y <= p.y + aperture; ++y)
            for (int32_t x = p.x - aperture; x <= p.x + aperture; ++x)
                if ((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) <= aperture * aperture) {
                    star.flux += clean.at(x, y) - c.sky.at(x, y);
                    star.saturated = star.saturated || clean.saturated(x, y, limit);
                }
        star.x = cx + 1;
        star.y = cy + 1;
        ++figures.starCount;
        if (star.saturated)
            ++figures.saturatedCount;
        else if (star.peak >= kHfrLeastPeakSigma * sky.noise(p.x, p.y)) {
            star.hfr = halfFluxRadius(clean, p.x, p.y, cx, cy, aperture, c.sky);
            if (star.hfr)
                radii.push_back(*star.hfr);
        }
        figures.stars.push_back(star);
    }
    if (!radii.empty()) {
        std::sort(radii.begin(), radii.end());
        const size_t n = radii.size();
        figures.hfr = n % 2 ? radii[n / 2] : (radii[n / 2 - 1] + radii[n / 2]) / 2.0;
    }
    std::stable_sort(figures.stars.begin(), figures.stars.end(),
                     [](const MeasuredStar& a, const MeasuredStar& b) { return a.peak > b.peak; });
    return figures;
}
}   // namespace orvantelle
