#pragma once
// Between the plug-in's 8-bit texts (the Windows ANSI code page) and the wide texts of the
// Windows functions that take any file name (ansi_text_win.cpp). Free of Windows headers.
#include <string>
#include <string_view>

namespace orvantelle {

std::wstring wideFromAnsi(std::string_view text);
// A character the code page lacks becomes "?": never a look-alike that the system's best fit
// would pick (a full-width digit read as a digit, say).
std::string ansiFromWide(std::wstring_view text);
}   // namespace orvantelle
