#pragma once
// What the FITS header of one frame says, built from what the plug-in reported.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fits_writer.h"

// A UTC date and time as the plug-in's begin and end getters hand it over.
struct CalendarTime {
    uint16_t year = 0, month = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool isValidCalendarTime(const CalendarTime& t);

// "2024-03-05T21:07:09.042"; empty for a date or time out of its range.
std::string isoTimestamp(const CalendarTime& t);

// Milliseconds from one instant to the other; nullopt when either is not a valid date and time.
std::optional<int64_t> millisecondsBetween(const CalendarTime& from, const CalendarTime& to);

// The camera's name without the plug-in's "Orvantelle " prefix, trailing blanks removed.
std::string instrumentName(std::string_view pluginName);

struct FrameDescription {
    CalendarTime begin;
    CalendarTime end;
    CalendarTime written;          // when the file is written; left out when not valid
    double requestedSeconds = 0;
    bool aborted = false;          // the exposure was stopped before its time
    bool dark = false;
    int32_t binning = 1;
    int32_t x1 = 1, y1 = 1;        // the window's first column and row, sensor pixels from 1
    double pixelWidthMicrons = 0;  // unbinned, as the camera reports it
    double pixelHeightMicrons = 0;
    std::string instrument;
    std::string software;          // name and version of the program that wrote the frame
};

// EXPTIME: the requested time, or the time the frame actually lasted when it was aborted.
double exposureSeconds(const FrameDescription& frame);

FitsHeader frameHeader(const FrameDescription& frame);
