#pragma once
// Reading the texts of a command block: "key = value" parameters, with whatever blanks the
// sender puts around the "=" ("X1 = 10", "Exposure  = 2500", "ParamSetup1= 192",
// "ParamSetup6=TRUE"), and the decimal numbers in them. No Windows header.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct DriverBlock;

namespace sim {

// The texts of a command block as a driver reads them: slots 1 to n (n taken within 0 to 100),
// a null slot as the empty text; nothing for a null block. They point into the block.
std::vector<std::string_view> commandWords(const DriverBlock* command);

// The text without the characters of codes 0 to 32 at either end.
std::string_view trimBlanks(std::string_view text);

// The trimmed value of the first parameter whose trimmed key (the text before its first "=")
// equals `key` exactly; none when no parameter has that key or the parameter holds no "=".
std::optional<std::string_view> findParameter(std::span<const std::string_view> parameters, std::string_view key);

// A whole text that is an optional "-" or "+" and one or more decimal digits, within the range
// of a signed 64-bit number. Anything else (blanks included) is refused.
std::optional<int64_t> parseDecimal(std::string_view text);

// Decimal digits only, within 0 .. 2^64 - 1.
std::optional<uint64_t> parseUnsigned(std::string_view text);

}  // namespace sim
