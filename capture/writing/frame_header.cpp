/*
 * Builds the FITS header of a frame from its description, and checks the texts and cards a user
 * wants in it. frameHeader adds the frame's own cards first and the user's last; it ignores the
 * result of each add, so a value FITS cannot hold leaves its card out without a word.
 * fitsTextProblem and userCardProblem give the reason for a refusal, so they belong before
 * setUserCard and frameHeader. The dates rest on one day count, daysFromCivil, whose callers check
 * the date with isValidCalendarTime first.
 */
#include "capture/writing/frame_header.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "capture/util/number_text.h"
#include "capture/util/sky_angles.h"

namespace orvantelle {

namespace {

// Keywords a user card may not set: the structure of the file, what the capture host measures
// itself, and what has an option of its own (named, so that the refusal says what to use).
struct ReservedKeyword {
    std::string_view keyword;
    std::string_view option;   // empty: the capture host writes it from the camera or the clock
};

// A card added to frameHeader needs its keyword here too, or a user card could write it a second
// time. The NAXIS keywords are missing because userCardProblem refuses them by their prefix.
constexpr ReservedKeyword kReservedKeywords[] = {
    {"SIMPLE", ""},
    {"BITPIX", ""},
    {"EXTEND", ""},
    {"BZERO", ""},
    {"BSCALE", ""},
    {"BLANK", ""},
    {"PCOUNT", ""},
    {"GCOUNT", ""},
    {"END", ""},
    {"CONTINUE", ""},
    {"DATE-OBS", ""},
    {"DATE-END", ""},
    {"TIMESYS", ""},
    {"DATE", ""},
    {"MJD-OBS", ""},
    {"EXPTIME", ""},
    {"EXPOSURE", ""},
    {"IMAGETYP", "--type"},
    {"XBINNING", "--binning"},
    {"YBINNING", "--binning"},
    {"XPIXSZ", ""},
    {"YPIXSZ", ""},
    {"XORGSUBF", "--window"},
    {"YORGSUBF", "--window"},
    {"INSTRUME", ""},
    {"SWCREATE", ""},
    {"BUNIT", ""},
    {"ROWORDER", ""},
    {"SATURATE", ""},
    {"CCD-TEMP", ""},
    {"OBJECT", "--object"},
    {"OBSERVER", "--observer"},
    {"TELESCOP", "--telescope"},
    {"FILTER", "--filter"},
    {"FOCALLEN", "--focal-length"},
    {"APTDIA", "--aperture"},
    {"SITELAT", "--site-lat"},
    {"SITELONG", "--site-long"},
    {"SITEELEV", "--site-elev"},
    {"OBJCTRA", "--ra"},
    {"RA", "--ra"},
    {"OBJCTDEC", "--dec"},
    {"DEC", "--dec"},
    {"EQUINOX", "--ra and --dec"},
};

bool isCommentary(std::string_view keyword) { return keyword == "COMMENT" || keyword == "HISTORY"; }

bool isLeapYear(int year)
{
    // 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    // The month indexes the table, so it must be 1 to 12 already.
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 in the proleptic Gregorian calendar.
int64_t daysFromCivil(int year, int month, int day)
{
    // The year is taken to begin in March, which puts the leap day at its end; January and
    // February belong to the year before.
    year -= month <= 2;
    // An era is 400 years, or 146,097 days, after which the calendar repeats. Subtracting 399
    // makes the division round down for negative years.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // The days before the month, with March as month 0: April gives (153 + 2) / 5 = 31, May (306 +
    // 2) / 5 = 61.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719,468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01 the year is 1969, era 4,
    // year 369 and day 306 of it: 584,388 + 135,080 - 719,468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

int64_t epochMilliseconds(const CalendarTime& t)
{
    // The 64-bit day count carries the product below, which would overflow 32 bits within a month
    // of 1970.
    const int64_t day = daysFromCivil(t.year, t.month, t.day);
    return ((day * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millisecond;
}

// FITS strings hold printable ASCII only; a camera name in the ANSI code page may not.
std::string printableAscii(std::string_view text, std::size_t longest)
{
    std::string out;
    // One '?' for each byte that does not fit, so the length stays. Bytes above 0x7e fail the test
    // whether char is signed or not.
    for (char c : text.substr(0, longest))
        out += (c >= 0x20 && c <= 0x7e) ? c : '?';
    return out;
}

}  // namespace

bool isValidCalendarTime(const CalendarTime& t)
{
    // The month has to be checked before daysInMonth uses it, and four digits of year are all
    // isoTimestamp has room for in its format.
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12)
        return false;
    // A leap second, written as second 60, counts as not valid.
    return t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59
           && t.second <= 59 && t.millisecond <= 999;
}

std::string isoTimestamp(const CalendarTime& t)
{
    // frameHeader takes the empty text as the sign to leave the card out.
    if (!isValidCalendarTime(t))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", unsigned{t.year},
                  unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second}, unsigned{t.millisecond});
    return text;
}

std::optional<int64_t> millisecondsBetween(const CalendarTime& from, const CalendarTime& to)
{
    if (!isValidCalendarTime(from) || !isValidCalendarTime(to))
        return std::nullopt;
    // Full dates are compared, so midnight needs no special case: 23:59:59.500 to 00:00:00.250 of
    // the next day is 750. The result is negative when `to` is the earlier one.
    return epochMilliseconds(to) - epochMilliseconds(from);
}

std::string instrumentName(std::string_view pluginName)
{
    constexpr std::string_view kPrefix = "Orvantelle ";
    // The prefix ends in a blank, so "Orvantelle" alone stays as it is, while "Orvantelle X1  "
    // becomes "X1".
    if (pluginName.starts_with(kPrefix))
        pluginName.remove_prefix(kPrefix.size());
    while (!pluginName.empty() && pluginName.back() == ' ')
        pluginName.remove_suffix(1);
    return std::string(pluginName);
}

double exposureSeconds(const FrameDescription& frame)
{
    if (frame.aborted) {
        // Stopped after 7250 ms, a frame reports 7.25 s whatever was asked for. When either time
        // is not valid, the requested time has to do.
        if (const auto ms = millisecondsBetween(frame.begin, frame.end))
            return static_cast<double>(*ms) / 1000.0;
    }
    return frame.requestedSeconds;
}

FitsHeader frameHeader(const FrameDescription& frame)
{
    FitsHeader h;
    const std::string begin = isoTimestamp(frame.begin);
    const std::string end = isoTimestamp(frame.end);
    // A time the plug-in could not give is left out rather than written wrong.
    if (!begin.empty())
        h.addString("DATE-OBS", begin, "UTC start of the exposure");
    if (!end.empty())
        h.addString("DATE-END", end, "UTC end of the exposure");
    h.addString("TIMESYS", "UTC", "time scale of the dates");
    const std::string written = isoTimestamp(frame.written);
    if (!written.empty())
        h.addString("DATE", written, "UTC date the file was written");
    if (const auto mjd = modifiedJulianDate(frame.begin))
        h.addReal("MJD-OBS", *mjd, "[d] modified Julian date of the start");
    const double exposed = exposureSeconds(frame);
    const char* exposedComment = frame.aborted ? "[s] exposure time, as stopped" : "[s] exposure time";
    h.addReal("EXPTIME", exposed, exposedComment);
    // Some programs read the older keyword only.
    h.addReal("EXPOSURE", exposed, exposedComment);
    h.addString("IMAGETYP", frameTypeInfo(frame.type).imageType, "type of the frame");
    h.addInteger("XBINNING", frame.binning, "binning factor along columns");
    h.addInteger("YBINNING", frame.binning, "binning factor along rows");
    // The size of a binned pixel: 3.76 um at binning 2 is written as 7.52.
    h.addReal("XPIXSZ", frame.pixelWidthMicrons * frame.binning, "[um] binned pixel width");
    h.addReal("YPIXSZ", frame.pixelHeightMicrons * frame.binning, "[um] binned pixel height");
    // The subframe origin in binned pixels counted from 0, as imaging programs write it.
    const int32_t binning = frame.binning > 0 ? frame.binning : 1;
    // x1 counts from 1, so 101 at binning 2 gives 100 / 2 = 50; a start inside a bin rounds down
    // to that bin. A binning of 0 or less divides as 1, though XBINNING and YBINNING show it as
    // given.
    h.addInteger("XORGSUBF", (frame.x1 - 1) / binning, "[pixel] binned subframe origin, x");
    h.addInteger("YORGSUBF", (frame.y1 - 1) / binning, "[pixel] binned subframe origin, y");
    h.addString("INSTRUME", printableAscii(frame.instrument, 68), "camera");
    h.addString("SWCREATE", printableAscii(frame.software, 68), "software that wrote the file");
    h.addString("BUNIT", "ADU", "unit of the samples");
    if (frame.saturation > 0)
        h.addInteger("SATURATE", frame.saturation, "[ADU] level at which the camera saturates");
    if (frame.temperature)
        h.addReal("CCD-TEMP", *frame.temperature, "[C] sensor temperature at the start");
    // Row 1 of the data is the first row the camera read out, the top of the frame; the
    // preview shows the same orientation.
    h.addString("ROWORDER", "TOP-DOWN", "first row stored is the first row read");

    const Observation& o = frame.observation;
    // Matched by index with kTextComments below: both lists must keep the same order and length.
    // The pointers refer to the caller's description, which outlives the loop.
    const std::pair<const char*, const std::string*> texts[] = {
        {"OBJECT", &o.object}, {"OBSERVER", &o.observer}, {"TELESCOP", &o.telescope}, {"FILTER", &o.filter}};
    constexpr const char* kTextComments[] = {"target", "observer", "telescope", "filter"};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        if (!texts[i].second->empty())
            h.addString(texts[i].first, *texts[i].second, kTextComments[i]);
    }
    if (o.focalLengthMm)
        h.addReal("FOCALLEN", *o.focalLengthMm, "[mm] focal length");
    if (o.apertureMm)
        h.addReal("APTDIA", *o.apertureMm, "[mm] aperture diameter");
    if (o.siteLatitude)
        h.addString("SITELAT", sexagesimal(*o.siteLatitude, 2, 1, true), "[deg] site latitude, north positive");
    if (o.siteLongitude)
        h.addString("SITELONG", sexagesimal(*o.siteLongitude, 3, 1, true), "[deg] site longitude, east positive");
    if (o.siteElevation)
        h.addReal("SITEELEV", *o.siteElevation, "[m] site elevation");
    // 15 degrees make an hour, so 180 degrees is written as 12 hours here, while the RA card
    // further down keeps the degrees.
    if (o.rightAscension)
        h.addString("OBJCTRA", sexagesimal(*o.rightAscension / 15.0, 2, 2, false), "[h] target right ascension");
    if (o.declination)
        h.addString("OBJCTDEC", sexagesimal(*o.declination, 2, 1, true), "[deg] target declination");
    if (o.rightAscension)
        h.addReal("RA", *o.rightAscension, "[deg] target right ascension");
    if (o.declination)
        h.addReal("DEC", *o.declination, "[deg] target declination");
    if (o.rightAscension || o.declination)
        h.addReal("EQUINOX", 2000.0, "[yr] equinox of the coordinates");

    // The order of the tests decides the card's type. Commentary comes first, so that a HISTORY of
    // "42" stays text; integers come before reals, so that "12" is not written as a real; what is
    // no number becomes a string.
    for (const UserCard& card : o.cards) {
        if (isCommentary(card.keyword))
            h.addCommentary(card.keyword, card.value);
        else if (const auto i = parseInteger(card.value))
            h.addInteger(card.keyword, *i);
        else if (const auto r = parseNumber(card.value))
            h.addReal(card.keyword, *r);
        else
            h.addString(card.keyword, card.value);
    }
    return h;
}

std::optional<std::string> fitsTextProblem(std::string_view text)
{
    if (!isFitsText(text))
        return std::string("FITS text holds printable ASCII characters only");
    // The length is taken with quotes doubled: 67 characters with two apostrophes among them need
    // 69 columns and are refused.
    if (fitsStringLength(text) > kLongestFitsString)
        return "FITS text holds at most " + std::to_string(kLongestFitsString) + " characters";
    return std::nullopt;
}

std::optional<std::string> userCardProblem(std::string_view keyword, std::string_view value)
{
    // Lower case is refused here, so the exact comparison with the reserved keywords cannot miss
    // one for its case.
    if (!isFitsKeyword(keyword))
        return std::string("a FITS keyword is 1 to 8 characters of A-Z, 0-9, '-' and '_'");
    for (const ReservedKeyword& r : kReservedKeywords) {
        if (r.keyword == keyword) {
            if (r.option.empty())
                return "the capture host writes " + std::string(keyword) + " itself";
            return std::string(keyword) + " comes from " + std::string(r.option);
        }
    }
    // The prefix covers NAXIS itself and each numbered axis, such as NAXIS1.
    if (keyword.starts_with("NAXIS"))
        return "the capture host writes " + std::string(keyword) + " itself";
    if (value.empty())
        return std::string("the value is empty");
    // Only the characters matter for commentary: addCommentary spreads a long text over several
    // cards, so the limit of a string value does not apply.
    if (isCommentary(keyword)) {
        if (!isFitsText(value))
            return std::string("FITS text holds printable ASCII characters only");
        return std::nullopt;
    }
    // The same parsers as in frameHeader: what they accept is written as a number and needs no
    // check as a string.
    if (parseInteger(value) || parseNumber(value))
        return std::nullopt;
    return fitsTextProblem(value);
}

void setUserCard(Observation& observation, UserCard card)
{
    // Commentary cards add up; a keyword with a value has one.
    if (!isCommentary(card.keyword)) {
        // The earlier card keeps its place and takes the new value: GAIN=100, OFFSET=10, GAIN=120
        // leaves GAIN=120 before OFFSET=10. The keyword and the value are not checked here.
        for (UserCard& existing : observation.cards) {
            if (existing.keyword == card.keyword) {
                existing.value = std::move(card.value);
                return;
            }
        }
    }
    observation.cards.push_back(std::move(card));
}

std::optional<double> modifiedJulianDate(const CalendarTime& t)
{
    if (!isValidCalendarTime(t))
        return std::nullopt;
    // The second count is -40,587, so 1970-01-01 gives day 40,587.
    const int64_t days = daysFromCivil(t.year, t.month, t.day) - daysFromCivil(1858, 11, 17);
    const int64_t ms = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
    // Day and fraction are joined only at the end, the fraction being the milliseconds over those
    // of a whole day: noon on 1970-01-01 is 40587.5.
    return static_cast<double>(days) + static_cast<double>(ms) / 86400000.0;
}
}   // namespace orvantelle
