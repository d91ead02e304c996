#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace orvantelle {

inline constexpr char kTraceFileName[] = "SpyOrvantelle.log";

// "HH:MM:SS text" followed by CR LF; the text goes in byte for byte.
std::string formatTraceLine(int hour, int minute, int second, std::string_view text);

// "0x" and the value's hexadecimal digits, upper case, without leading zeros: "0x10", "0x1372".
std::string hexText(uint64_t value);
}   // namespace orvantelle
