#pragma once
// What the FITS header of one frame says, built from what the plug-in reported.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/util/frame_type.h"
#include "capture/writing/fits_writer.h"
#include "interface/time_source.h"

namespace orvantelle {

// A UTC date and time as the plug-in's begin and end getters hand it over.
bool isValidCalendarTime(const CalendarTime& t);

// "2024-03-05T21:07:09.042"; empty for a date or time out of its range.
std::string isoTimestamp(const CalendarTime& t);

// Milliseconds from one instant to the other; nullopt when either is not a valid date and time.
std::optional<int64_t> millisecondsBetween(const CalendarTime& from, const CalendarTime& to);

// The camera's name without the plug-in's "Orvantelle " prefix, trailing blanks removed.
std::string instrumentName(std::string_view pluginName);

// A card the user adds with --header KEY=VALUE: written as a number when the value reads as
// one, as a string otherwise; COMMENT and HISTORY give commentary cards.
struct UserCard {
    std::string keyword;
    std::string value;
};

// Why a card cannot be added as the user wrote it (the keyword is not a FITS keyword, the
// capture host writes it itself or from an option of its own, the value cannot be written);
// nullopt when it can.
std::optional<std::string> userCardProblem(std::string_view keyword, std::string_view value);

// Why a text cannot be a FITS string value (only printable ASCII, at most 68 characters once
// its quotes are doubled); nullopt when it can.
std::optional<std::string> fitsTextProblem(std::string_view text);

// What the observer tells about the frames: where the telescope stood, what it pointed at and
// through what. Empty texts and absent numbers are left out of the header.
struct Observation {
    std::string object, observer, telescope, filter;
    std::optional<double> focalLengthMm, apertureMm;
    std::optional<double> siteLatitude;     // degrees, north positive
    std::optional<double> siteLongitude;    // degrees, east positive
    std::optional<double> siteElevation;    // metres above sea level
    std::optional<double> rightAscension;   // degrees, J2000
    std::optional<double> declination;      // degrees, J2000
    std::vector<UserCard> cards;            // one per keyword, in the order first given
};

// Sets the card's value, in place of an earlier one of the same keyword.
void setUserCard(Observation& observation, UserCard card);

// Days since 1858-11-17 00:00 UTC; nullopt for a time that is not valid.
std::optional<double> modifiedJulianDate(const CalendarTime& t);

struct FrameDescription {
    CalendarTime begin;
    CalendarTime end;
    CalendarTime written;          // when the file is written; left out when not valid
    double requestedSeconds = 0;
    bool aborted = false;          // the exposure was stopped before its time
    FrameType type = FrameType::Light;
    int32_t binning = 1;
    int32_t x1 = 1, y1 = 1;        // the window's first column and row, sensor pixels from 1
    double pixelWidthMicrons = 0;  // unbinned, as the camera reports it
    double pixelHeightMicrons = 0;
    std::string instrument;
    std::string software;          // name and version of the program that wrote the frame
    int32_t saturation = 0;        // the camera's saturation level; 0 when unknown
    std::optional<double> temperature;   // the sensor's, in degrees C, when the camera has one
    Observation observation;
};

// EXPTIME: the requested time, or the time the frame actually lasted when it was aborted.
double exposureSeconds(const FrameDescription& frame);

FitsHeader frameHeader(const FrameDescription& frame);
}   // namespace orvantelle
