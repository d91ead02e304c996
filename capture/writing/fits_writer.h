#pragma once
// A small writer for one FITS primary image of unsigned 16-bit samples. No FITS library is
// packaged for the cross toolchain, and a frame needs only this much of the format.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/writing/byte_sink.h"

namespace orvantelle {

inline constexpr std::size_t kFitsBlockSize = 2880;
inline constexpr std::size_t kFitsCardSize = 80;

// The cards of a header beyond the mandatory ones, in the order they are added. Each add
// returns false, and adds nothing, when the keyword or the value cannot be written as FITS.
class FitsHeader {
public:
    bool addLogical(std::string_view keyword, bool value, std::string_view comment = {});
    bool addInteger(std::string_view keyword, int64_t value, std::string_view comment = {});
    bool addReal(std::string_view keyword, double value, std::string_view comment = {});
    bool addString(std::string_view keyword, std::string_view value, std::string_view comment = {});
    bool addComment(std::string_view text);
    // A COMMENT or HISTORY card, or as many as the text needs.
    bool addCommentary(std::string_view keyword, std::string_view text);

    const std::vector<std::string>& cards() const { return cards_; }

private:
    bool addValueCard(std::string_view keyword, std::string_view value, std::string_view comment);
    std::vector<std::string> cards_;
};

// The rules of FITS text, for whoever checks a text before it becomes a card: printable ASCII
// only, and a string value of at most kLongestFitsString columns inside its quotes (80 columns
// less "KEYWORD= " and the two quotes), where a quote of its own is written twice.
inline constexpr std::size_t kLongestFitsString = 68;
bool isFitsText(std::string_view text);
std::size_t fitsStringLength(std::string_view text);

// True for a keyword FITS accepts: 1 to 8 of A-Z, 0-9, '-' and '_'.
bool isFitsKeyword(std::string_view keyword);

// The value as FITS writes a real: the shortest of 15 or 17 significant digits that reads back
// as the same Double, always with a decimal point or an exponent. Empty for NaN and infinities.
std::string fitsReal(double value);

// A primary image of width x height unsigned samples, row after row (row 1 first), into the
// sink: the mandatory cards, BZERO and BSCALE, then the header's cards and END, then the data in
// pieces of at most kFitsPieceSize bytes. The samples are stored as signed big-endian 16-bit
// values offset by 32768, the FITS way of holding unsigned data. False when the sample count is
// not width x height (nothing is put) or when the sink refused a piece.
inline constexpr std::size_t kFitsPieceSize = 64 * kFitsBlockSize;
bool writeFitsImage(const FitsHeader& header, std::span<const uint16_t> samples, int32_t width, int32_t height,
                    const ByteSink& sink);
}   // namespace orvantelle
