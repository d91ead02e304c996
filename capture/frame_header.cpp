/*
 * Builds a frame's FITS header from what the plug-in reported, along with the date arithmetic this
 * needs. Calendar times are validated before they are formatted or subtracted, and an invalid one
 * travels on as an empty string or nullopt. frameHeader then leaves out that date card, and
 * exposureSeconds falls back to the requested time.
 */
#include "frame_header.h"

#include <cstdio>

namespace {

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    // The month indexes this table, so it must already be known to lie in 1 to 12.
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 in the proleptic Gregorian calendar.
int64_t daysFromCivil(int year, int month, int day)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. For 2024-03-05 the era is 5, the year of era 24, the day of year 4 and the
    // day of era 8770, so the result is 730485 + 8770 - 719468 = 19787.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // The fraction gives the days before a month counted from March: 0 for March, 155 / 5 = 31 for
    // April, 308 / 5 = 61 for May.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int64_t epochMilliseconds(const CalendarTime& t)
{
    const int64_t day = daysFromCivil(t.year, t.month, t.day);
    // Every day counts as 24 hours, without leap seconds. The 64-bit day keeps the product from
    // overflowing an int.
    return ((day * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millisecond;
}

// FITS strings hold printable ASCII only; a camera name in the ANSI code page may not.
std::string printableAscii(std::string_view text, std::size_t longest)
{
    std::string out;
    // Works byte by byte, so a two-byte character can become two question marks; the length stays
    // that of the cut text.
    for (char c : text.substr(0, longest))
        out += (c >= 0x20 && c <= 0x7e) ? c : '?';
    return out;
}

}  // namespace

bool isValidCalendarTime(const CalendarTime& t)
{
    // The month is checked before daysInMonth uses it as an index. A default CalendarTime, all
    // zeros, fails here and so counts as not given.
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12)
        return false;
    return t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59
           && t.second <= 59 && t.millisecond <= 999;
}

std::string isoTimestamp(const CalendarTime& t)
{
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
    // Negative when the second instant is the earlier one.
    return epochMilliseconds(to) - epochMilliseconds(from);
}

std::string instrumentName(std::string_view pluginName)
{
    constexpr std::string_view kPrefix = "Orvantelle ";
    if (pluginName.starts_with(kPrefix))
        pluginName.remove_prefix(kPrefix.size());
    // Runs after the prefix is gone, so a name of only prefix and blanks ends up empty.
    while (!pluginName.empty() && pluginName.back() == ' ')
        pluginName.remove_suffix(1);
    return std::string(pluginName);
}

double exposureSeconds(const FrameDescription& frame)
{
    // A stop from 21:07:09.042 to 21:07:11.542 gives 2500 ms, so 2.5 s. Without two valid times
    // the requested length is used.
    if (frame.aborted) {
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
    h.addReal("EXPTIME", exposureSeconds(frame),
              frame.aborted ? "[s] exposure time, as stopped" : "[s] exposure time");
    h.addString("IMAGETYP", frame.dark ? "Dark Frame" : "Light Frame", "type of the frame");
    h.addInteger("XBINNING", frame.binning, "binning factor along columns");
    h.addInteger("YBINNING", frame.binning, "binning factor along rows");
    h.addReal("XPIXSZ", frame.pixelWidthMicrons * frame.binning, "[um] binned pixel width");
    h.addReal("YPIXSZ", frame.pixelHeightMicrons * frame.binning, "[um] binned pixel height");
    // The subframe origin in binned pixels counted from 0, as imaging programs write it.
    const int32_t binning = frame.binning > 0 ? frame.binning : 1;
    // Sensor pixels count from 1, hence the subtraction; the division rounds down. With binning 2,
    // x1 = 101 gives 100 / 2 = 50, and x1 = 102 gives 50 as well.
    h.addInteger("XORGSUBF", (frame.x1 - 1) / binning, "[pixel] binned subframe origin, x");
    h.addInteger("YORGSUBF", (frame.y1 - 1) / binning, "[pixel] binned subframe origin, y");
    h.addString("INSTRUME", printableAscii(frame.instrument, 68), "camera");
    h.addString("SWCREATE", printableAscii(frame.software, 68), "software that wrote the file");
    h.addString("BUNIT", "ADU", "unit of the samples");
    // Row 1 of the data is the first row the camera read out, the top of the frame; the
    // preview shows the same orientation.
    h.addString("ROWORDER", "TOP-DOWN", "first row stored is the first row read");
    return h;
}
