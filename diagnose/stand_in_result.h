#pragma once
// What the stand-in host hands back to the tool across the process edge: one "key value" line
// per field, written at its end, so that a file without its last line is an attempt that ended
// early. No Windows header.
#include <optional>
#include <string>
#include <string_view>

#include "diagnose/findings.h"

namespace orvantelle::diagnose {

std::string standInResultText(const StandInResult& result);

// None when a line is missing or its value does not read: the stand-in did not get to its end.
std::optional<StandInResult> parseStandInResult(std::string_view text);
}   // namespace orvantelle::diagnose
