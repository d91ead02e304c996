#pragma once
// Numbers as the capture host's users write them, on the command line, in plans and in header
// values: the whole text is the number, or it is none. And one way the host writes them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvantelle {

// An optional sign and decimal digits, within the range of the type.
std::optional<int64_t> parseInteger(std::string_view text);
std::optional<int32_t> parseInt32(std::string_view text);

// An optional sign, then a decimal number with or without a point and an exponent ("2", "0.5",
// "-1e-3"); finite only, no hexadecimal.
std::optional<double> parseNumber(std::string_view text);

// "2.0", "-40.0": one decimal, for the seconds of the progress and the sensor's temperature.
std::string tenths(double value);
}   // namespace orvantelle
