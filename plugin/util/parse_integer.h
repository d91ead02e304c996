#pragma once
// The one text-to-integer conversion of the plug-in: reply values, settings-file and registry
// values, edit fields. Free of Windows headers.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvantelle {

std::optional<int32_t> ParseInteger(std::string_view text);
}   // namespace orvantelle
