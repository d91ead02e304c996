#pragma once
// The image that the replay driver writes at "StartReadoutCCD": a test pattern of the frame
// that the last accepted "InitExposure" asked for, whose every cell tells its row and column, so
// that the host sees a shear, a transposition or unswapped bytes. No Windows header.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvantelle {

struct PatternFrame {
    int32_t width = 0;    // samples per row
    int32_t height = 0;   // rows
};

// The binned frame that "InitExposure" parameters ask for ("X1 = 10" ... "BinningY = 2"), as a
// driver reads it; none when a parameter is missing or the frame holds no sample. At most
// kMaxPatternSamples samples.
std::optional<PatternFrame> requestedFrame(std::span<const std::string_view> parameters);

inline constexpr int64_t kMaxPatternSamples = int64_t{1} << 26;

// The value that the host's cell of row `row` and column `column` (both from 0) must read.
uint16_t testPatternValue(int32_t row, int32_t column);

// The frame into the readout buffer, in the driver's byte order (each sample's two bytes the
// other way round to the host's cell).
void writeTestPattern(uint16_t* samples, PatternFrame frame);

struct CellMismatch {
    int32_t row = 0;      // from 0
    int32_t column = 0;   // from 0
    uint16_t found = 0;
    uint16_t expected = 0;
};

// The first cell of the top-left width x height cells of the host's table (rows of tableWidth
// cells) that differs from `expected(row, column)`.
template <typename Expected>
std::optional<CellMismatch> firstCellMismatch(std::span<const uint16_t> cells, int32_t tableWidth, int32_t width,
                                              int32_t height, Expected expected)
{
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) {
            const size_t i = static_cast<size_t>(r) * static_cast<size_t>(tableWidth) + static_cast<size_t>(c);
            const uint16_t want = expected(r, c);
            if (i >= cells.size())
                return CellMismatch{r, c, 0, want};
            if (cells[i] != want)
                return CellMismatch{r, c, cells[i], want};
        }
    return std::nullopt;
}

// "row 3, column 17 holds 0x1234 where 0x3412 belongs" (counted from 1, as a user counts).
std::string describeCellMismatch(const CellMismatch& m);
}   // namespace orvantelle
