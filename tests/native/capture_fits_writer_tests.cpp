// The capture host's FITS writer: card layout, header and data blocks, sample encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "capture/writing/fits_writer.h"
#include "capture_collected_bytes.h"

namespace orvantelle {

namespace {

// Checks the FITS writer at three levels: single cards put into a FitsHeader, the text fitsReal
// gives a double, and whole images from fitsFileBytes or writeFitsImage. The helpers read a file
// back from its layout: headerCards walks the cards until END, dataOffset rounds their length up
// to a block, and fitsSamplesOf decodes the data from there. The card and encoding tests are
// tables of input and wanted text or bytes. The last test takes the sink itself, to see the sizes
// of the pieces and what follows a refusal.
std::string headerText(const std::vector<uint8_t>& file)
{
    return std::string(file.begin(), file.end());
}

// The cards of the header, up to and including END.
std::vector<std::string> headerCards(const std::vector<uint8_t>& file)
{
    std::vector<std::string> cards;
    // The bound keeps the walk inside a file that has no END card; an empty file gives no cards.
    for (std::size_t at = 0; at + kFitsCardSize <= file.size(); at += kFitsCardSize) {
        cards.emplace_back(reinterpret_cast<const char*>(file.data() + at), kFitsCardSize);
        // The blank after END matters: a longer keyword that begins with the same three letters
        // must not end the header.
        if (cards.back().starts_with("END "))
            break;
    }
    return cards;
}

// END counts as a card here, since headerCards keeps it. An empty file gives 0.
std::size_t dataOffset(const std::vector<uint8_t>& file)
{
    const std::size_t headerBytes = headerCards(file).size() * kFitsCardSize;
    // Rounds up to whole blocks of 2880 bytes. Nine cards are 720 bytes and give 2880; 36 cards
    // are 2880 and stay there; 37 cards are 2960 and give 5760.
    return (headerBytes + kFitsBlockSize - 1) / kFitsBlockSize * kFitsBlockSize;
}

// The data read back as unsigned samples, up to the padding that follows them.
std::vector<uint16_t> fitsSamplesOf(const std::vector<uint8_t>& file)
{
    std::vector<uint16_t> samples;
    // Counted from 0, NAXIS1 is card 3 and NAXIS2 card 4, behind SIMPLE, BITPIX and NAXIS. The
    // value begins after the 8 keyword columns and "= ", right-aligned in 20 columns; stoul skips
    // the blanks. The file must hold these cards: on an empty one substr throws.
    const std::string nAxis1 = headerText(file).substr(3 * kFitsCardSize + 10, 20);
    const std::string nAxis2 = headerText(file).substr(4 * kFitsCardSize + 10, 20);
    const std::size_t count = std::stoul(nAxis1) * std::stoul(nAxis2);
    // A file cut short gives fewer samples than the axes promise, not a read past its end.
    // Flipping the top bit undoes the offset of 32768: the bytes 92 34 make 0x9234, and that gives
    // back 0x1234.
    for (std::size_t i = 0, at = dataOffset(file); i < count && at + 1 < file.size(); ++i, at += 2)
        samples.push_back(static_cast<uint16_t>(((file[at] << 8) | file[at + 1]) ^ 0x8000));
    return samples;
}

// Wanted texts must stay within 80 characters, because resize would also cut a longer one.
std::string pad80(std::string card)
{
    card.resize(80, ' ');
    return card;
}

}  // namespace

// A number ends in column 30: 8 columns of keyword, "= ", then 20 for the value. The comment
// follows after " / ", which leaves 80 - 33 = 47 columns, so 47 of the 70 letters remain in the
// last case.
TEST(FitsCards, LayOutEachValueKind)
{
    struct Case {
        const char* name;
        bool (*add)(FitsHeader&);
        std::string want;
    };
    const Case cases[] = {
        {"integer right-aligned to column 30",
         [](FitsHeader& h) { return h.addInteger("XBINNING", 2, "binning"); },
         pad80("XBINNING=                    2 / binning")},
        {"negative integer", [](FitsHeader& h) { return h.addInteger("OFFSET", -1234); },
         pad80("OFFSET  =                -1234")},
        {"logical in column 30", [](FitsHeader& h) { return h.addLogical("SIMPLE", true); },
         pad80("SIMPLE  =                    T")},
        {"real keeps a point", [](FitsHeader& h) { return h.addReal("EXPTIME", 2.0, "[s] time"); },
         pad80("EXPTIME =                  2.0 / [s] time")},
        {"short string padded to 8 characters",
         [](FitsHeader& h) { return h.addString("BUNIT", "ADU"); },
         pad80("BUNIT   = 'ADU     '")},
        {"quote written twice", [](FitsHeader& h) { return h.addString("OBSERVER", "O'Hara"); },
         pad80("OBSERVER= 'O''Hara '")},
        {"comment after a long string",
         [](FitsHeader& h) { return h.addString("DATE-OBS", "2024-03-05T21:07:09.042", "UTC start"); },
         pad80("DATE-OBS= '2024-03-05T21:07:09.042' / UTC start")},
        {"comment card", [](FitsHeader& h) { return h.addComment("a frame"); }, pad80("COMMENT a frame")},
        {"a comment too long for the card is cut",
         [](FitsHeader& h) { return h.addInteger("NAXIS", 2, std::string(70, 'c')); },
         "NAXIS   =                    2 / " + std::string(47, 'c')},
    };
    for (const Case& c : cases) {
        FitsHeader h;
        ASSERT_TRUE(c.add(h)) << c.name;
        // An ASSERT, because the next lines read cards()[0].
        ASSERT_EQ(h.cards().size(), 1u) << c.name;
        EXPECT_EQ(h.cards()[0], c.want) << c.name;
        EXPECT_EQ(h.cards()[0].size(), 80u) << c.name;
    }
}

// A refused card must leave the header as it was, so each case checks the result and that no card
// was added. A string has 80 - 10 - 2 = 68 columns between its quotes; a quote inside takes two of
// them, so 35 quotes need 70 and are refused.
TEST(FitsCards, RefuseWhatFitsCannotHold)
{
    struct Case {
        const char* name;
        bool (*add)(FitsHeader&);
    };
    const Case cases[] = {
        {"lower-case keyword", [](FitsHeader& h) { return h.addInteger("exptime", 1); }},
        {"keyword of 9 characters", [](FitsHeader& h) { return h.addInteger("XBINNINGS", 1); }},
        {"empty keyword", [](FitsHeader& h) { return h.addInteger("", 1); }},
        {"blank inside a keyword", [](FitsHeader& h) { return h.addInteger("X BIN", 1); }},
        {"NaN", [](FitsHeader& h) { return h.addReal("EXPTIME", std::nan("")); }},
        {"infinity", [](FitsHeader& h) { return h.addReal("EXPTIME", std::numeric_limits<double>::infinity()); }},
        {"accented letter in a string", [](FitsHeader& h) { return h.addString("INSTRUME", "Cam\xe9ra"); }},
        {"string of 69 characters", [](FitsHeader& h) { return h.addString("INSTRUME", std::string(69, 'x')); }},
        {"35 quotes need 70 columns", [](FitsHeader& h) { return h.addString("INSTRUME", std::string(35, '\'')); }},
        {"tab in a comment", [](FitsHeader& h) { return h.addInteger("NAXIS", 2, "a\tb"); }},
        {"control character in a comment card", [](FitsHeader& h) { return h.addComment("a\nb"); }},
        {"commentary under another keyword", [](FitsHeader& h) { return h.addCommentary("NOTE", "text"); }},
    };
    for (const Case& c : cases) {
        FitsHeader h;
        EXPECT_FALSE(c.add(h)) << c.name;
        EXPECT_TRUE(h.cards().empty()) << c.name;
    }
}

// The 11 columns up to the opening quote, 68 letters and the closing quote make exactly 80. The
// comment finds no room and is left out, and the call still succeeds: a comment may be lost, a
// value may not.
TEST(FitsCards, LongestStringFillsTheCard)
{
    FitsHeader h;
    ASSERT_TRUE(h.addString("INSTRUME", std::string(68, 'x'), "no room left"));
    EXPECT_EQ(h.cards()[0], "INSTRUME= '" + std::string(68, 'x') + "'");
}

// The keyword takes 8 columns of a commentary card and leaves 72 for text, so 75 characters make
// one full card and one with the last three.
TEST(FitsCards, LongCommentGoesOnSeveralCards)
{
    FitsHeader h;
    ASSERT_TRUE(h.addComment(std::string(72, 'a') + "bcd"));
    ASSERT_EQ(h.cards().size(), 2u);
    EXPECT_EQ(h.cards()[0], "COMMENT " + std::string(72, 'a'));
    EXPECT_EQ(h.cards()[1], pad80("COMMENT bcd"));
    // Goes into the same header, so its card comes third, at index 2.
    ASSERT_TRUE(h.addCommentary("HISTORY", "flat-fielded"));
    EXPECT_EQ(h.cards()[2], pad80("HISTORY flat-fielded"));
}

// A whole number gets ".0" so that it still reads as a real. 0.1 must not come out as
// 0.10000000000000001, the 17-digit form of the same double. Very small and very large values take
// an exponent with a capital E and no point.
TEST(FitsReal, ReadsBackAsTheSameDouble)
{
    struct Case {
        double value;
        const char* want;
    };
    const Case cases[] = {
        {2.0, "2.0"},
        {0.1, "0.1"},
        {18.0, "18.0"},
        {1.5, "1.5"},
        {-0.25, "-0.25"},
        {0.0, "0.0"},
        {1e-5, "1E-05"},
        {1e20, "1E+20"},
        {1.0 / 3.0, "0.33333333333333331"},   // needs 17 digits to read back exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitsReal(c.value), c.want) << "value " << c.value;
}

TEST(FitsImage, HeaderStartsWithTheMandatoryCardsAndEndsWithEnd)
{
    FitsHeader extra;
    extra.addString("IMAGETYP", "Light Frame");
    const std::vector<uint16_t> samples(6, 100);
    const std::vector<uint8_t> file = fitsFileBytes(extra, samples, 3, 2);

    const std::vector<std::string> cards = headerCards(file);
    const char* const wantStart[] = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                     "NAXIS   =                    2", "NAXIS1  =                    3",
                                     "NAXIS2  =                    2", "BZERO   =                32768",
                                     "BSCALE  =                    1"};
    // The seven mandatory cards, IMAGETYP and END make nine. The ASSERT guards the reads of
    // cards[7] and cards[8] below.
    ASSERT_EQ(cards.size(), std::size(wantStart) + 2);
    // Compared only up to column 30, where the value ends, so a comment after it does not matter.
    for (std::size_t i = 0; i < std::size(wantStart); ++i)
        EXPECT_TRUE(cards[i].starts_with(wantStart[i])) << "card " << i + 1 << ": " << cards[i];
    EXPECT_TRUE(cards[7].starts_with("IMAGETYP= 'Light Frame'"));
    EXPECT_EQ(cards[8], pad80("END"));

    // The rest of the header block is blanks; the data begin on the next block.
    const std::string text = headerText(file);
    // The search starts behind the nine cards, at byte 720. It must stop at the first data byte,
    // and can: a sample of 100 is stored as 80 64, and 0x80 is no blank.
    EXPECT_EQ(text.find_first_not_of(' ', 9 * 80), kFitsBlockSize);
    // The six samples take 12 bytes, padded to a whole block after the header's one.
    EXPECT_EQ(file.size(), 2 * kFitsBlockSize);
}

TEST(FitsImage, HeaderBlocksFollowTheCardCount)
{
    // Seven mandatory cards and END: 28 more fill one block exactly, 29 need a second.
    for (const auto& [extraCards, wantHeaderBlocks] : {std::pair{28, 1u}, std::pair{29, 2u}}) {
        FitsHeader extra;
        // The keywords K0, K1 and so on differ, so that no card can stand for another in the
        // count.
        for (int i = 0; i < extraCards; ++i)
            extra.addInteger("K" + std::to_string(i), i);
        const std::vector<uint16_t> one{7};
        const std::vector<uint8_t> file = fitsFileBytes(extra, one, 1, 1);
        // The one block added is the data's: a single sample of two bytes still fills a whole
        // block.
        EXPECT_EQ(file.size(), (wantHeaderBlocks + 1) * kFitsBlockSize) << extraCards << " extra cards";
        EXPECT_EQ(dataOffset(file), wantHeaderBlocks * kFitsBlockSize) << extraCards << " extra cards";
    }
}

// The file holds sample - 32768 as a signed 16-bit number, high byte first. 0 becomes -32768,
// stored as 80 00; 32768 becomes 0; 65535 becomes 32767, stored as 7f ff.
TEST(FitsImage, SamplesAreSignedBigEndianOffsetBy32768)
{
    struct Case {
        uint16_t sample;
        uint8_t high, low;
    };
    const Case cases[] = {
        {0, 0x80, 0x00}, {1, 0x80, 0x01}, {0x1234, 0x92, 0x34}, {32767, 0xff, 0xff},
        {32768, 0x00, 0x00}, {65535, 0x7f, 0xff},
    };
    std::vector<uint16_t> samples;
    for (const Case& c : cases)
        samples.push_back(c.sample);
    // The 3 x 2 size must match the six cases. With a case added and the size left alone, the
    // writer refuses the image and the file is empty.
    const std::vector<uint8_t> file = fitsFileBytes({}, samples, 3, 2);
    const std::size_t data = dataOffset(file);
    ASSERT_EQ(data, kFitsBlockSize);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(file[data + 2 * i], cases[i].high) << "sample " << cases[i].sample;
        EXPECT_EQ(file[data + 2 * i + 1], cases[i].low) << "sample " << cases[i].sample;
    }
}

TEST(FitsImage, DataRowAfterRowPaddedWithZeros)
{
    // 3 columns, 2 rows: sample (row r, column c) is number (r - 1) * 3 + c - 1 in the file.
    const std::vector<uint16_t> samples{0x8001, 0x8002, 0x8003, 0x8004, 0x8005, 0x8006};
    std::vector<uint8_t> file = fitsFileBytes({}, samples, 3, 2);
    const std::size_t data = dataOffset(file);
    // The samples are 0x8001 to 0x8006 so that they are stored as 1 to 6: the high byte is 0 and
    // the low byte tells the place in the file.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(file[data + 2 * i], 0x00) << "sample " << i;
        EXPECT_EQ(file[data + 2 * i + 1], i + 1) << "sample " << i;
    }
    // The data end after 6 x 2 = 12 bytes. The ASSERT stops at the first wrong byte instead of
    // reporting thousands.
    for (std::size_t at = data + 12; at < file.size(); ++at)
        ASSERT_EQ(file[at], 0) << "padding byte " << at;
    EXPECT_EQ(file.size() % kFitsBlockSize, 0u);
}

// 1440 samples of two bytes are exactly 2880. Padding worked out as block size minus remainder
// would add a whole empty block here and make three blocks of two.
TEST(FitsImage, DataExactlyOneBlockNeedsNoPadding)
{
    const std::vector<uint16_t> samples(kFitsBlockSize / 2, 0);
    const std::vector<uint8_t> file = fitsFileBytes({}, samples, 1440, 1);
    EXPECT_EQ(file.size(), 2 * kFitsBlockSize);
}

TEST(FitsImage, RefusesASampleCountThatDoesNotMatchTheSize)
{
    const std::vector<uint16_t> five(5, 0);
    EXPECT_TRUE(fitsFileBytes({}, five, 3, 2).empty());
    // -5 times -1 is 5 and matches the count, so the sign of the sizes needs a check apart from
    // their product.
    EXPECT_TRUE(fitsFileBytes({}, five, -5, -1).empty());
    EXPECT_FALSE(fitsFileBytes({}, five, 5, 1).empty());
}

TEST(FitsImage, InPiecesTheSameFile)
{
    // Data of several pieces, the last one short: the pieces make the file that is written whole,
    // and none is larger than a piece.
    const int32_t width = 1000, height = 250;
    std::vector<uint16_t> samples;
    // The step of 37 wraps round at 65536 and runs through the whole sample range, so a piece
    // lost, repeated or out of order shows in the comparison.
    for (int32_t i = 0; i < width * height; ++i)
        samples.push_back(static_cast<uint16_t>(i * 37));
    FitsHeader header;
    header.addString("IMAGETYP", "Light Frame");
    std::vector<uint8_t> joined;
    std::size_t pieces = 0, largest = 0;
    ASSERT_TRUE(writeFitsImage(header, samples, width, height, [&](std::span<const uint8_t> piece) {
        joined.insert(joined.end(), piece.begin(), piece.end());
        ++pieces;
        largest = std::max(largest, piece.size());
        return true;
    }));
    EXPECT_EQ(joined, fitsFileBytes(header, samples, width, height));
    EXPECT_EQ(joined.size() % kFitsBlockSize, 0u);
    // More than three pieces, so that the refusal of the third one below falls in the middle of
    // the file.
    EXPECT_GT(pieces, 3u);
    EXPECT_LE(largest, kFitsPieceSize);
    EXPECT_EQ(fitsSamplesOf(joined), samples);

    // A sink that refuses the third piece: the writer stops there and says so.
    std::size_t offered = 0;
    // The counter lets the first two pieces through and refuses the third. Exactly three offers
    // mean that the writer did not call the sink again after the refusal.
    EXPECT_FALSE(
        writeFitsImage(header, samples, width, height, [&](std::span<const uint8_t>) { return ++offered < 3; }));
    EXPECT_EQ(offered, 3u);
    std::size_t none = 0;
    // 1000 x 251 does not match the 250000 samples. The size is checked before the first piece, so
    // the sink does not get a header without data.
    EXPECT_FALSE(writeFitsImage(header, samples, width, height + 1, [&](std::span<const uint8_t>) {
        ++none;
        return true;
    }));
    EXPECT_EQ(none, 0u) << "a wrong sample count puts nothing";
}
}   // namespace orvantelle
