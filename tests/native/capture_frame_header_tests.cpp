// What a frame's FITS header says, from what the plug-in reported.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture/writing/frame_header.h"

namespace orvantelle {

namespace {

// The value field of the card with this keyword, blanks trimmed; nullopt without such a card.
std::optional<std::string> cardValue(const FitsHeader& h, const std::string& keyword)
{
    std::string key = keyword;
    // Filled up to the 8 keyword columns, so that DATE does not match DATE-OBS. A keyword longer
    // than 8 would be cut here.
    key.resize(8, ' ');
    for (const std::string& card : h.cards()) {
        if (card.compare(0, 8, key) != 0 || card.compare(8, 2, "= ") != 0)
            continue;
        std::string value = card.substr(10);
        // A string ends at its closing quote, not at a slash, which may belong to the text. A
        // quote doubled inside the value would end it early, so the wanted values have none.
        if (value.starts_with("'"))
            value = value.substr(0, value.find('\'', 1) + 1);
        else
            value = value.substr(0, value.find(" /"));
        const std::size_t first = value.find_first_not_of(' ');
        const std::size_t last = value.find_last_not_of(' ');
        // A card with a blank value gives an empty string, which is not the same as nullopt for no
        // card.
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return std::nullopt;
}

// A plain frame that the tests change field by field. Begin and end lie 2000 ms apart, in step
// with the requested 2 s. The write date, temperature, saturation and observation stay unset,
// because LightFrameCards expects no cards for them.
FrameDescription lightFrame()
{
    FrameDescription f;
    f.begin = {2024, 3, 5, 21, 7, 9, 42};
    f.end = {2024, 3, 5, 21, 7, 11, 42};
    f.requestedSeconds = 2.0;
    f.binning = 1;
    f.x1 = 1;
    f.y1 = 1;
    f.pixelWidthMicrons = 9.0;
    f.pixelHeightMicrons = 9.0;
    f.instrument = "Sim 768";
    f.software = "orvantelle-capture 1.0.0";
    return f;
}

}  // namespace

// An impossible date gives an empty text, which the header code can take as no date. The fields
// run from year to millisecond and are filled with zeros to a fixed width. February 29 tries the
// three leap year rules: 2024 has one, 1900 has none, 2000 has one again.
TEST(CalendarTime, FormatsIsoWithMillisecondsAndRefusesImpossibleDates)
{
    struct Case {
        CalendarTime t;
        const char* want;
    };
    const Case cases[] = {
        {{2024, 3, 5, 21, 7, 9, 42}, "2024-03-05T21:07:09.042"},
        {{1, 1, 1, 0, 0, 0, 0}, "0001-01-01T00:00:00.000"},
        {{2024, 2, 29, 23, 59, 59, 999}, "2024-02-29T23:59:59.999"},
        {{2023, 2, 29, 0, 0, 0, 0}, ""},       // not a leap year
        {{1900, 2, 29, 0, 0, 0, 0}, ""},       // divisible by 100
        {{2000, 2, 29, 0, 0, 0, 0}, "2000-02-29T00:00:00.000"},
        {{2024, 4, 31, 0, 0, 0, 0}, ""},
        {{2024, 13, 1, 0, 0, 0, 0}, ""},
        {{0, 1, 1, 0, 0, 0, 0}, ""},           // what the begin getters give before any exposure
        {{2024, 1, 1, 24, 0, 0, 0}, ""},
        {{2024, 1, 1, 0, 60, 0, 0}, ""},
        {{2024, 1, 1, 0, 0, 60, 0}, ""},
        {{2024, 1, 1, 0, 0, 0, 1000}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isoTimestamp(c.t), c.want) << "want " << c.want;
}

// The difference has a sign, negative when the second time is earlier. From 23:59:59.900 on 28
// February 2004 to 00:00:00.100 on the 29th it is 200 ms; without the leap day the second date
// would be invalid. An invalid time on one side gives no number, not 0.
TEST(CalendarTime, MillisecondsBetweenCrossDaysMonthsAndYears)
{
    struct Case {
        CalendarTime from, to;
        std::optional<int64_t> want;
    };
    const Case cases[] = {
        {{2024, 3, 5, 21, 7, 9, 42}, {2024, 3, 5, 21, 7, 11, 42}, 2000},
        {{2004, 2, 28, 23, 59, 59, 900}, {2004, 2, 29, 0, 0, 0, 100}, 200},
        {{2023, 12, 31, 23, 59, 59, 999}, {2024, 1, 1, 0, 0, 0, 0}, 1},
        {{2024, 2, 29, 12, 0, 0, 0}, {2024, 3, 1, 12, 0, 0, 0}, 86400000},
        {{2024, 3, 5, 21, 7, 11, 42}, {2024, 3, 5, 21, 7, 9, 42}, -2000},
        {{0, 0, 0, 0, 0, 0, 0}, {2024, 3, 5, 21, 7, 9, 42}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(millisecondsBetween(c.from, c.to), c.want) << "to " << isoTimestamp(c.to);
}

// The prefix goes only where the name begins with it, and blanks at the end go as well. A name
// that is nothing but the prefix becomes empty.
TEST(InstrumentName, DropsThePluginPrefix)
{
    EXPECT_EQ(instrumentName("Orvantelle Sim 768"), "Sim 768");
    EXPECT_EQ(instrumentName("Orvantelle "), "");
    EXPECT_EQ(instrumentName("Orvantelle Sim  "), "Sim");
    EXPECT_EQ(instrumentName("Another camera"), "Another camera");
}

TEST(ExposureSeconds, RequestedUnlessAborted)
{
    FrameDescription f = lightFrame();
    // The begin stays at 21:07:09.042, so the two times now differ by 1 s while 2 s were
    // requested. That tells which of the two is used.
    f.end.second = 10;   // the end as the plug-in reports it, 1 s after the begin
    EXPECT_EQ(exposureSeconds(f), 2.0) << "a finished frame reports the requested time";
    f.aborted = true;
    EXPECT_EQ(exposureSeconds(f), 1.0) << "an aborted frame reports end minus begin";
    // An empty begin has no valid date, so the difference cannot be formed and the requested time
    // stands in, even for an aborted frame.
    f.begin = {};
    EXPECT_EQ(exposureSeconds(f), 2.0) << "without a valid begin, nothing better is known";
}

TEST(FrameHeader, LightFrameCards)
{
    const FitsHeader h = frameHeader(lightFrame());
    // Values are compared as they stand in the card, quotes and fill included: "Sim 768" has 7
    // characters and gets one blank to reach 8. XORGSUBF counts from 0, so x1 = 1 gives 0.
    const std::pair<const char*, const char*> want[] = {
        {"DATE-OBS", "'2024-03-05T21:07:09.042'"},
        {"DATE-END", "'2024-03-05T21:07:11.042'"},
        {"TIMESYS", "'UTC     '"},
        {"EXPTIME", "2.0"},
        {"EXPOSURE", "2.0"},
        {"IMAGETYP", "'Light Frame'"},
        {"XBINNING", "1"},
        {"YBINNING", "1"},
        {"XPIXSZ", "9.0"},
        {"YPIXSZ", "9.0"},
        {"XORGSUBF", "0"},
        {"YORGSUBF", "0"},
        {"INSTRUME", "'Sim 768 '"},
        {"SWCREATE", "'orvantelle-capture 1.0.0'"},
        {"BUNIT", "'ADU     '"},
        {"ROWORDER", "'TOP-DOWN'"},
    };
    for (const auto& [keyword, value] : want)
        EXPECT_EQ(cardValue(h, keyword), std::optional<std::string>(value)) << keyword;
    EXPECT_EQ(cardValue(h, "DATE"), std::nullopt) << "no write date was given";
    // A field that was not given must leave no card at all, rather than one with a zero that would
    // read as a measurement.
    for (const char* absent : {"SATURATE", "CCD-TEMP", "OBJECT", "FILTER", "SITELAT", "OBJCTRA", "RA", "EQUINOX"})
        EXPECT_EQ(cardValue(h, absent), std::nullopt) << absent << " was not given";
}

// The pixel size in the header is that of a binned pixel: 9.0 x 2 = 18.0 and 7.4 x 2 = 14.8. The
// origin is counted in binned pixels from 0, while x1 and y1 count unbinned ones from 1.
TEST(FrameHeader, BinnedWindowedDarkFrame)
{
    FrameDescription f = lightFrame();
    f.type = FrameType::Dark;
    f.binning = 2;
    f.x1 = 101;   // binned origin (101 - 1) / 2 = 50
    f.y1 = 52;    // (52 - 1) / 2 = 25: the half pixel is dropped
    f.pixelWidthMicrons = 9.0;
    f.pixelHeightMicrons = 7.4;
    f.written = {2024, 3, 5, 21, 7, 12, 0};
    const FitsHeader h = frameHeader(f);
    EXPECT_EQ(cardValue(h, "IMAGETYP"), "'Dark Frame'");
    EXPECT_EQ(cardValue(h, "XBINNING"), "2");
    EXPECT_EQ(cardValue(h, "YBINNING"), "2");
    EXPECT_EQ(cardValue(h, "XPIXSZ"), "18.0");
    EXPECT_EQ(cardValue(h, "YPIXSZ"), "14.8");
    EXPECT_EQ(cardValue(h, "XORGSUBF"), "50");
    EXPECT_EQ(cardValue(h, "YORGSUBF"), "25");
    EXPECT_EQ(cardValue(h, "DATE"), "'2024-03-05T21:07:12.000'");
}

TEST(FrameHeader, AbortedFrameHasTheActualTime)
{
    FrameDescription f = lightFrame();
    f.aborted = true;
    f.requestedSeconds = 10.0;
    // From 21:07:09.042 this is 1500 ms, so both exposure cards say 1.5 instead of the 10 s
    // requested.
    f.end = {2024, 3, 5, 21, 7, 10, 542};
    EXPECT_EQ(cardValue(frameHeader(f), "EXPTIME"), "1.5");
    EXPECT_EQ(cardValue(frameHeader(f), "EXPOSURE"), "1.5");
}

// A missing time costs only its own card; the end is still written.
TEST(FrameHeader, LeavesOutTimesThePluginCouldNotGive)
{
    FrameDescription f = lightFrame();
    f.begin = {};
    const FitsHeader h = frameHeader(f);
    EXPECT_EQ(cardValue(h, "DATE-OBS"), std::nullopt);
    EXPECT_EQ(cardValue(h, "DATE-END"), "'2024-03-05T21:07:11.042'");
}

// addString refuses an accented letter and more than 68 characters, so the name is made to fit
// first: the letter becomes a question mark and the text is cut. "Cam?ra " has 7 characters, which
// leaves 61 of the 80 x.
TEST(FrameHeader, InstrumentNameMadePrintable)
{
    FrameDescription f = lightFrame();
    f.instrument = "Cam\xe9ra " + std::string(80, 'x');
    const auto value = cardValue(frameHeader(f), "INSTRUME");
    ASSERT_TRUE(value.has_value()) << "a name FITS cannot hold as it is still gets a card";
    EXPECT_EQ(*value, "'Cam?ra " + std::string(61, 'x') + "'");
}

TEST(FrameHeader, EachFrameTypeHasItsImageType)
{
    struct Case {
        FrameType type;
        const char* want;
    };
    const Case cases[] = {{FrameType::Light, "'Light Frame'"},
                          {FrameType::Dark, "'Dark Frame'"},
                          {FrameType::Bias, "'Bias Frame'"},
                          {FrameType::Flat, "'Flat Frame'"}};
    for (const Case& c : cases) {
        FrameDescription f = lightFrame();
        f.type = c.type;
        EXPECT_EQ(cardValue(frameHeader(f), "IMAGETYP"), c.want) << c.want;
    }
}

TEST(FrameHeader, CameraCardsAndTheModifiedJulianDate)
{
    FrameDescription f = lightFrame();
    f.saturation = 32767;
    f.temperature = -12.5;
    const FitsHeader h = frameHeader(f);
    EXPECT_EQ(cardValue(h, "SATURATE"), "32767");
    EXPECT_EQ(cardValue(h, "CCD-TEMP"), "-12.5");
    // 2024-03-05 is MJD 60374; 21:07:09.042 is 76029042 ms into the day.
    const auto mjd = cardValue(h, "MJD-OBS");
    ASSERT_TRUE(mjd);
    // The tolerance of 1e-9 days is under a tenth of a millisecond, so an error of one millisecond
    // would show.
    EXPECT_NEAR(std::stod(*mjd), 60374.0 + 76029042.0 / 86400000.0, 1e-9);
}

// Times before the epoch count backwards: 18:00 on the day before is -1 + 0.75 = -0.25. The wanted
// fractions are halves and quarters, exact in binary, so they can be compared without a tolerance.
TEST(ModifiedJulianDate, CountsDaysFromItsEpoch)
{
    struct Case {
        CalendarTime t;
        std::optional<double> want;
    };
    const Case cases[] = {
        {{1858, 11, 17, 0, 0, 0, 0}, 0.0},
        {{2000, 1, 1, 12, 0, 0, 0}, 51544.5},   // J2000.0
        {{1858, 11, 16, 18, 0, 0, 0}, -0.25},
        {{2024, 2, 30, 0, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modifiedJulianDate(c.t), c.want) << isoTimestamp(c.t);
}

TEST(FrameHeader, ObservationCards)
{
    FrameDescription f = lightFrame();
    // A reference into f, so what is set here is in the description when frameHeader reads it.
    Observation& o = f.observation;
    o.object = "M 42";
    o.observer = "A. Night";
    o.telescope = "C8 at f/10";
    o.filter = "L";
    o.focalLengthMm = 2032.0;
    o.apertureMm = 203.2;
    // Written as degrees, minutes and seconds: 0.856667 degrees are 51.40002 minutes, and the
    // 0.40002 left over are 24.0 seconds.
    o.siteLatitude = 48.856667;
    o.siteLongitude = -2.351944;
    o.siteElevation = 35.0;
    // Degrees, 15 for each hour. OBJCTRA shows the same angle as 5 h 35 min 17.30 s, while RA
    // keeps the degrees.
    o.rightAscension = 15.0 * (5 + 35.0 / 60 + 17.3 / 3600);
    // The minus stands before the whole sum. On the 5 degrees alone, the minutes and seconds would
    // count the wrong way.
    o.declination = -(5 + 23.0 / 60 + 28.0 / 3600);
    const FitsHeader h = frameHeader(f);
    const std::pair<const char*, const char*> want[] = {
        {"OBJECT", "'M 42    '"},     {"OBSERVER", "'A. Night'"},     {"TELESCOP", "'C8 at f/10'"},
        {"FILTER", "'L       '"},     {"FOCALLEN", "2032.0"},         {"APTDIA", "203.2"},
        {"SITELAT", "'+48 51 24.0'"}, {"SITELONG", "'-002 21 07.0'"}, {"SITEELEV", "35.0"},
        {"OBJCTRA", "'05 35 17.30'"}, {"OBJCTDEC", "'-05 23 28.0'"},  {"EQUINOX", "2000.0"},
    };
    for (const auto& [keyword, value] : want)
        EXPECT_EQ(cardValue(h, keyword), std::optional<std::string>(value)) << keyword;
    ASSERT_TRUE(cardValue(h, "RA"));
    EXPECT_NEAR(std::stod(*cardValue(h, "RA")), *o.rightAscension, 1e-12);
    EXPECT_NEAR(std::stod(*cardValue(h, "DEC")), *o.declination, 1e-12);
}

TEST(FrameHeader, UserCardsAreNumbersWhenTheyReadAsNumbers)
{
    struct Case {
        const char* card;   // as the user gives it, KEYWORD=VALUE
        const char* keyword;
        const char* want;   // the card's value field; for a commentary card, the whole card unpadded
        bool commentary;
    };
    const Case cases[] = {
        {"GAIN=139", "GAIN", "139", false},
        {"OFFSET=+30", "OFFSET", "30", false},
        {"AIRMASS=1.25", "AIRMASS", "1.25", false},
        {"SKYQ=2e3", "SKYQ", "2000.0", false},
        {"NOTE=thin clouds", "NOTE", "'thin clouds'", false},
        {"ROTATOR=0x10", "ROTATOR", "'0x10    '", false},   // a hexadecimal text is no FITS number
        {"SEEING=nan", "SEEING", "'nan     '", false},
        {"COMMENT=taken from the garden", "COMMENT", "COMMENT taken from the garden", true},
        {"HISTORY=dark subtracted later", "HISTORY", "HISTORY dark subtracted later", true},
    };
    FrameDescription f = lightFrame();
    for (const Case& c : cases) {
        const std::string text(c.card);
        const std::size_t eq = text.find('=');
        // Each card passes the check first, as setUserCard expects nothing less of these cases;
        // the split is at the first equals sign.
        ASSERT_EQ(userCardProblem(text.substr(0, eq), text.substr(eq + 1)), std::nullopt) << c.card;
        setUserCard(f.observation, {text.substr(0, eq), text.substr(eq + 1)});
    }
    // One header for the cards of all cases together, so they must also not disturb each other. A
    // plus sign is dropped, and 2e3 is written as the real 2000.0 while 139 stays an integer.
    const FitsHeader h = frameHeader(f);
    for (const Case& c : cases) {
        if (!c.commentary) {
            EXPECT_EQ(cardValue(h, c.keyword), std::optional<std::string>(c.want)) << c.card;
            continue;
        }
        // A commentary card has no "= ", so cardValue cannot find it. The whole card is compared
        // instead, filled to 80 columns, and must be there exactly once.
        const std::string whole = std::string(c.want).append(80 - std::string(c.want).size(), ' ');
        int found = 0;
        for (const std::string& card : h.cards())
            found += card == whole;
        EXPECT_EQ(found, 1) << c.card;
    }
    // The user's cards come after the host's.
    EXPECT_TRUE(h.cards().back().starts_with("HISTORY "));
}

TEST(FrameHeader, WhatTheUserCardCheckAcceptsTheHeaderWrites)
{
    // A card the command line or a plan accepts and the header then drops would vanish from the
    // file unsaid: the check and the writer must hold one rule of FITS text, at its edges too.
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"68 characters", std::string(68, 'x')},
        {"69 characters", std::string(69, 'x')},
        {"34 quotes, 68 columns", std::string(34, '\'')},
        {"35 quotes, 70 columns", std::string(35, '\'')},
        {"67 characters and a quote, 69 columns", std::string(67, 'x') + "'"},
        {"a tab", "a\tb"},
        {"a DEL", "a\x7f"},
        {"a Windows-1252 letter", "caf\xe9"},
        {"a space and a tilde", " ~"},
    };
    for (const Case& c : cases) {
        FitsHeader string, commentary;
        // Compares two answers, whether the check finds no problem and whether the writer takes
        // the text, without saying which answer is right. The limits themselves are fixed by the
        // FitsCards tests; here the two must agree.
        EXPECT_EQ(fitsTextProblem(c.text) == std::nullopt, string.addString("OBJECT", c.text)) << c.name;
        EXPECT_EQ(userCardProblem("NOTE", c.text) == std::nullopt, string.addString("NOTE", c.text)) << c.name;
        EXPECT_EQ(userCardProblem("HISTORY", c.text) == std::nullopt, commentary.addCommentary("HISTORY", c.text))
            << c.name;
    }
}
}   // namespace orvantelle
