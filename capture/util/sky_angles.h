#pragma once
// Angles as observers type them and as FITS headers carry them: right ascension and
// declination of the target, latitude and longitude of the site.
#include <optional>
#include <string>
#include <string_view>

namespace orvantelle {

// Right ascension in degrees, 0 to less than 360. Sexagesimal text is hours ("05:35:17.3",
// "5 35 17.3", "5h35m17.3s"); a plain number is degrees ("83.822"), as astronomers' tools read
// them.
std::optional<double> parseRightAscension(std::string_view text);

// A signed angle in degrees within -limit .. +limit: "-05:23:28", "-5 23 28", "-5d23m28s" or
// "-5.391". The sign applies to the whole angle, so "-00:30:00" is half a degree south.
std::optional<double> parseSignedAngle(std::string_view text, double limit);

// The value as "[sign]D M S" with `wholeDigits` digits for the first field, two for the others
// and `decimals` decimals of the last, each field rounded with carry ("05 35 17.30",
// "-05 23 28.0", "+002 21 07.5"). `sign` writes "+" before a value that is not negative.
std::string sexagesimal(double value, int wholeDigits, int decimals, bool sign);
}   // namespace orvantelle
