#pragma once
#include <string>
#include <string_view>

inline constexpr char kTraceFileName[] = "SpyOrvantelle.log";

// "HH:MM:SS text" followed by CR LF; the text goes in byte for byte.
std::string formatTraceLine(int hour, int minute, int second, std::string_view text);
