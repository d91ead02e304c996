/*
 * Works out the size of a test image from exposure parameters, fills a buffer with it and words a
 * mismatch for the user. Parameters pass from text to number to binned span to frame, and a
 * failure at any step yields no frame. The pattern depends on row and column alone, so a reader
 * can recompute each cell without the buffer.
 */
#include "replay/test_pattern.h"

#include <cstdio>

#include "interface/driver_protocol.h"

namespace orvantelle {

namespace {

std::optional<int64_t> parameter(std::span<const std::string_view> parameters, std::string_view key)
{
    const std::optional<std::string_view> text = protocol::findParameter(parameters, key);
    return text ? protocol::parseDecimal(*text) : std::nullopt;
}

std::optional<int64_t> binnedSpan(std::span<const std::string_view> parameters, std::string_view first,
                                  std::string_view last, std::string_view binning)
{
    const std::optional<int64_t> a = parameter(parameters, first);
    const std::optional<int64_t> b = parameter(parameters, last);
    const std::optional<int64_t> bin = parameter(parameters, binning);
    // Bounds within 32 bits keep the span's arithmetic exact.
    if (!a || !b || !bin || *bin < 1 || *a < INT32_MIN || *a > INT32_MAX || *b < INT32_MIN || *b > INT32_MAX)
        return std::nullopt;
    // Both bounds count, hence the + 1, and a partial bin is dropped: 10 to 20 binned by 2 gives
    // 11 / 2 = 5. Reversed bounds give zero or less, which requestedFrame refuses.
    return (*b - *a + 1) / *bin;
}

}   // namespace

std::optional<PatternFrame> requestedFrame(std::span<const std::string_view> parameters)
{
    const std::optional<int64_t> width =
        binnedSpan(parameters, protocol::kX1.key(), protocol::kX2.key(), protocol::kBinningX.key());
    const std::optional<int64_t> height =
        binnedSpan(parameters, protocol::kY1.key(), protocol::kY2.key(), protocol::kBinningY.key());
    // Each side is limited before the multiplication, so the product stays within 2^52 and the
    // narrowing casts below lose nothing.
    if (!width || !height || *width < 1 || *height < 1 || *width > kMaxPatternSamples || *height > kMaxPatternSamples
        || *width * *height > kMaxPatternSamples)
        return std::nullopt;
    return PatternFrame{static_cast<int32_t>(*width), static_cast<int32_t>(*height)};
}

uint16_t testPatternValue(int32_t row, int32_t column)
{
    // A small hash of the position: neighbours, rows and columns all differ, and the two bytes
    // of a value seldom agree, so an unswapped copy shows at once.
    uint32_t x = static_cast<uint32_t>(row) * 0x9E3779B1u ^ (static_cast<uint32_t>(column) + 0x7F4A7C15u) * 0x85EBCA77u;
    // The shifts bring high bits down, because only the low 16 survive the return.
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return static_cast<uint16_t>(x);
}

void writeTestPattern(uint16_t* samples, PatternFrame frame)
{
    for (int32_t r = 0; r < frame.height; ++r)
        for (int32_t c = 0; c < frame.width; ++c) {
            const uint16_t v = testPatternValue(r, c);
            // Rows are packed without padding: at width 100, row 2 and column 5 land in sample
            // 205.
            samples[static_cast<size_t>(r) * static_cast<size_t>(frame.width) + static_cast<size_t>(c)] =
                protocol::exchangeSampleBytes(v);
        }
}

std::string describeCellMismatch(const CellMismatch& m)
{
    // The longest possible text has 69 characters, so it is never truncated.
    char text[96];
    std::snprintf(text, sizeof text, "row %d, column %d holds 0x%04X where 0x%04X belongs", m.row + 1, m.column + 1,
                  static_cast<unsigned>(m.found), static_cast<unsigned>(m.expected));
    return text;
}
}   // namespace orvantelle
