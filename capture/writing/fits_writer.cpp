/*
 * Builds the fixed-width header cards of a FITS image and streams header and samples to a sink.
 * The add methods of FitsHeader check their input, format it and append finished cards, or return
 * false and leave the header as it was. writeFitsImage() puts the structural cards first, then the
 * collected ones in the order they were added, then END, and sends the samples after the padded
 * header. A false from the sink ends the writing at once, with the earlier pieces already
 * delivered.
 */
#include "capture/writing/fits_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvantelle {

namespace {

constexpr std::size_t kKeywordWidth = 8;
constexpr std::size_t kFixedValueEnd = 30;          // fixed-format numbers end in column 30
constexpr std::size_t kShortestStringContent = 8;   // a closing quote not before column 20
constexpr std::size_t kCommentTextWidth = kFitsCardSize - kKeywordWidth;

std::string paddedKeyword(std::string_view keyword)
{
    std::string card(keyword);
    card.resize(kKeywordWidth, ' ');
    return card;
}

// Completes a card to 80 columns; a comment that does not fit is cut, a value never is.
std::string finishCard(std::string card, std::string_view comment)
{
    // The 3 columns are the separator's; when no column would remain for text after it, the
    // comment is dropped whole.
    if (!comment.empty() && card.size() + 3 < kFitsCardSize) {
        card += " / ";
        // The separator is already counted in card.size(): a card of 30 columns is now 33 long and
        // takes 47 characters of comment.
        card += comment.substr(0, kFitsCardSize - card.size());
    }
    // resize() also shortens, so addString() has to limit its content before the card gets here.
    card.resize(kFitsCardSize, ' ');
    return card;
}

std::string fixedValue(std::string_view value)
{
    // Keyword and "= " fill the first 10 columns, which leaves 20 for right-aligned digits. A
    // longer value is not cut; it starts in column 11 and runs past column 30.
    const std::size_t width = kFixedValueEnd - 10;
    std::string text = value.size() < width ? std::string(width - value.size(), ' ') : std::string();
    text += value;
    return text;
}

void padToBlock(std::vector<uint8_t>& out, uint8_t fill)
{
    const std::size_t rest = out.size() % kFitsBlockSize;
    // A length already on a block boundary gets no extra block.
    if (rest != 0)
        out.insert(out.end(), kFitsBlockSize - rest, fill);
}

void appendCard(std::vector<uint8_t>& out, const std::string& card)
{
    out.insert(out.end(), card.begin(), card.end());
}

std::string mandatoryCard(std::string_view keyword, std::string_view value, std::string_view comment)
{
    return finishCard(paddedKeyword(keyword) + "= " + fixedValue(value), comment);
}

}  // namespace

bool isFitsText(std::string_view text)
{
    for (char c : text) {
        // Bytes above 0x7f fail whether char is signed or not: as negative values they are below
        // 0x20, as positive ones above 0x7e.
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

std::size_t fitsStringLength(std::string_view text)
{
    // Each quote counts twice, as it is written: "it's" needs 5 columns.
    return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\''));
}

bool isFitsKeyword(std::string_view keyword)
{
    if (keyword.empty() || keyword.size() > kKeywordWidth)
        return false;
    for (char c : keyword) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::string fitsReal(double value)
{
    if (!std::isfinite(value))
        return {};
    char text[40];
    // 15 digits keep 0.1 short; when they do not read back as the same double, 17 do, as for 0.1 +
    // 0.2, written 0.30000000000000004.
    for (int digits : {15, 17}) {
        std::snprintf(text, sizeof text, "%.*G", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    std::string result(text);
    // Without a point or an exponent a reader would take the value for an integer.
    if (result.find_first_of(".E") == std::string::npos)
        result += ".0";
    return result;
}

bool FitsHeader::addValueCard(std::string_view keyword, std::string_view value, std::string_view comment)
{
    if (!isFitsKeyword(keyword) || !isFitsText(comment))
        return false;
    // The value goes in as given, so its text has to be valid before the call; only keyword and
    // comment are checked here.
    cards_.push_back(finishCard(paddedKeyword(keyword) + "= " + std::string(value), comment));
    return true;
}

bool FitsHeader::addLogical(std::string_view keyword, bool value, std::string_view comment)
{
    return addValueCard(keyword, fixedValue(value ? "T" : "F"), comment);
}

bool FitsHeader::addInteger(std::string_view keyword, int64_t value, std::string_view comment)
{
    return addValueCard(keyword, fixedValue(std::to_string(value)), comment);
}

bool FitsHeader::addReal(std::string_view keyword, double value, std::string_view comment)
{
    // Infinities and NaN come back as empty text, and no card is added for them.
    const std::string text = fitsReal(value);
    if (text.empty())
        return false;
    return addValueCard(keyword, fixedValue(text), comment);
}

bool FitsHeader::addString(std::string_view keyword, std::string_view value, std::string_view comment)
{
    // The limit applies to the text with its quotes doubled, since that is what takes up the card.
    if (!isFitsText(value) || fitsStringLength(value) > kLongestFitsString)
        return false;
    std::string content;
    for (char c : value) {
        content += c;
        if (c == '\'')
            content += '\'';   // a quote inside a string is written twice
    }
    // Blanks go inside the quotes: "M42" is filled to 8 characters, and 10 columns before, the
    // opening quote and those 8 put the closing quote in column 20.
    if (content.size() < kShortestStringContent)
        content.resize(kShortestStringContent, ' ');
    return addValueCard(keyword, "'" + content + "'", comment);
}

bool FitsHeader::addComment(std::string_view text) { return addCommentary("COMMENT", text); }

bool FitsHeader::addCommentary(std::string_view keyword, std::string_view text)
{
    if ((keyword != "COMMENT" && keyword != "HISTORY") || !isFitsText(text))
        return false;
    // The body runs before the test, so empty text still gives one blank card. A text of 150
    // characters gives three, with 72, 72 and 6.
    do {
        cards_.push_back(finishCard(paddedKeyword(keyword) + std::string(text.substr(0, kCommentTextWidth)), {}));
        text.remove_prefix(std::min(text.size(), kCommentTextWidth));
    } while (!text.empty());
    return true;
}

bool writeFitsImage(const FitsHeader& header, std::span<const uint16_t> samples, int32_t width, int32_t height,
                    const ByteSink& sink)
{
    // Negative sizes are raised to 0 first, because converted to size_t they would become huge
    // counts; the next test then refuses them.
    const std::size_t count = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0);
    if (width < 0 || height < 0 || samples.size() != count)
        return false;
    std::vector<uint8_t> out;
    out.reserve(kFitsPieceSize);

    // FITS requires these first cards in this order: SIMPLE, BITPIX, NAXIS, then the axes.
    appendCard(out, mandatoryCard("SIMPLE", "T", "file conforms to the FITS standard"));
    appendCard(out, mandatoryCard("BITPIX", "16", "16-bit samples"));
    appendCard(out, mandatoryCard("NAXIS", "2", "a two-dimensional image"));
    appendCard(out, mandatoryCard("NAXIS1", std::to_string(width), "[pixel] columns"));
    appendCard(out, mandatoryCard("NAXIS2", std::to_string(height), "[pixel] rows"));
    appendCard(out, mandatoryCard("BZERO", "32768", "stored value + 32768 = unsigned sample"));
    appendCard(out, mandatoryCard("BSCALE", "1", "no scaling of the samples"));
    for (const std::string& card : header.cards())
        appendCard(out, card);
    appendCard(out, finishCard("END", {}));
    // The header is filled with blanks, the data further down with zeros, as the standard asks of
    // each.
    padToBlock(out, ' ');
    if (!sink(out))
        return false;

    // The data in pieces of whole blocks, the last one padded: a frame's worth of bytes is
    // never held beside the frame.
    for (std::size_t first = 0; first < count; first += kFitsPieceSize / 2) {
        // The piece size is in bytes and a sample takes two, hence the half.
        const std::size_t last = std::min(count, first + kFitsPieceSize / 2);
        // The buffer that held the header is reused; every byte kept by the resize is overwritten
        // below.
        out.resize(2 * (last - first));
        // Subtracting 32768 from an unsigned 16-bit value is flipping its top bit.
        for (std::size_t i = first; i < last; ++i) {
            // Sample 0 is stored as -32768, 32768 as 0 and 65535 as 32767; BZERO brings them back.
            const auto stored = static_cast<uint16_t>(samples[i] ^ 0x8000);
            // FITS data is big-endian, so the high byte goes first whatever the machine's own
            // order.
            out[2 * (i - first)] = static_cast<uint8_t>(stored >> 8);
            out[2 * (i - first) + 1] = static_cast<uint8_t>(stored & 0xff);
        }
        // Only the final piece may need filling. With no samples the loop never runs, and the file
        // ends with its header.
        if (last == count)
            padToBlock(out, 0);
        if (!sink(out))
            return false;
    }
    return true;
}
}   // namespace orvantelle
