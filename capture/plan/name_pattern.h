#pragma once
// A frame's file name as the user's pattern makes it: the tokens and what each says of the
// frame, an empty token's separator, the night's date, and the characters and names a Windows
// file name cannot hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/util/frame_type.h"

namespace orvantelle {

// Tells frames of one night apart by what a stacking program sorts them by; an empty token
// ({filter} of a dark, {exposure} of a bias) drops with its separator.
inline constexpr char kDefaultNamePattern[] = "{type}_{filter}_{exposure}_{n:03}";

enum class NameToken { Type, Filter, Object, Exposure, Binning, Date, Time, Number };

struct NamePiece {
    std::string literal;              // the text before the token; all of it for the last piece
    std::optional<NameToken> token;   // none: the pattern's tail
    int width = 1;                    // the number's least digits
};

struct NamePattern {
    std::vector<NamePiece> pieces;
    bool numbered() const;
};

struct ParsedNamePattern {
    std::optional<NamePattern> pattern;
    std::string error;   // names the bad token and lists the good ones
};

ParsedNamePattern parseNamePattern(std::string_view text);

// "{type}, {filter}, ..., {n} and {n:03}": for the help and the refusals.
std::string nameTokenList();

// A local date and time, as the computer's clock gives it.
struct LocalTime {
    int year = 2000, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// "2024-03-05": the date of the evening a night began. A night's frames share it: until local
// noon a frame belongs to the night before, so that one taken at 01:00 on the 6th is the 5th's.
std::string nightDate(const LocalTime& t);

// What a frame's name may say of it.
struct FrameNameValues {
    FrameType type = FrameType::Light;
    std::string filter, object;
    std::optional<double> exposureSeconds;   // none for a bias: its time is the camera's shortest
    int32_t binning = 1;
    LocalTime start;   // {date} and {time}
};

// A frame's name with its numbers' places left open: parts.size() == widths.size() + 1.
struct NameStem {
    std::vector<std::string> parts{std::string()};
    std::vector<int> widths;
    std::string replaced;   // the characters of the values replaced, each once
};

// nullopt when the name would be empty.
std::optional<NameStem> expandStem(const NamePattern& pattern, const FrameNameValues& values);

// The name with n in each of the number's places.
std::string numberedName(const NameStem& stem, int32_t n);

// A name whose part before its first dot is a device's ("CON", "COM1") opens the device: it
// gets a '_' after that part, and `changed` says so.
std::string outsideDeviceNames(std::string name, bool& changed);

// "':' and '/' replaced by '_'".
std::string replacedCharactersText(const std::string& characters);
}   // namespace orvantelle
