#pragma once
// The trace's first line after a load names the release, then the date, the Windows and the
// host ("PluginOrvantelle 1.0.0, 2027-03-14, Windows ..., host ..."). Tests that compare a
// trace's lines whole keep only the release of it; tests/win/trace_version/ checks the rest.
#include <string>
#include <vector>

#include "project_version.h"

namespace orvantelle {

inline const std::string kReleaseLine = "PluginOrvantelle " ORVANTELLE_VERSION;

inline bool isReleaseLine(const std::string& text) { return text.rfind(kReleaseLine + ", ", 0) == 0; }

// The lines with the first one cut to the release, when it is the release's line.
inline std::vector<std::string> withReleaseOnly(std::vector<std::string> lines)
{
    if (!lines.empty() && isReleaseLine(lines.front()))
        lines.front() = kReleaseLine;
    return lines;
}
}   // namespace orvantelle
