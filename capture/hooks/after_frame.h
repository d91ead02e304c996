#pragma once
// The command a user runs after each frame (--after-frame): the command line that hands it to
// the command interpreter, and the environment that tells it the frame. The frame's paths go
// only through the environment, never into the command line, so that no name can change what
// the command does.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvantelle {

// The variables the command finds: the FITS image's path, the preview's (empty when it has
// none), and the frame's JSON line as --json writes it.
inline constexpr wchar_t kFitsVariable[] = L"ORVANTELLE_FITS";
inline constexpr wchar_t kPngVariable[] = L"ORVANTELLE_PNG";
inline constexpr wchar_t kFrameJsonVariable[] = L"ORVANTELLE_FRAME_JSON";

// "cmd.exe /d /s /c \"COMMAND\"" after the interpreter's path: /s takes the text between the
// outer quotes as it stands, so the user's line keeps its own quotes; /d runs no AutoRun first.
std::wstring afterFrameCommandLine(std::wstring_view interpreter, std::wstring_view command);

using EnvironmentVariable = std::pair<std::wstring, std::wstring>;

// The environment block CreateProcess takes: `inherited` ("NAME=value" each, as the process's
// block lists them) with `set` replacing variables of the same name (case aside, as Windows
// compares them), sorted as Windows keeps a block, each entry and the block ending in a NUL.
std::wstring environmentBlock(const std::vector<std::wstring>& inherited, const std::vector<EnvironmentVariable>& set);
}   // namespace orvantelle
