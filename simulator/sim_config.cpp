/*
 * Starts from the default settings and overwrites those for which the lookup gives a usable value.
 * Name, the sides and Seed are read in that order, and the first bad value ends the reading. A
 * result with an error may therefore mix new and default values, so callers check the error first.
 */
#include "sim_config.h"

#include "command_text.h"

namespace sim {
namespace {

struct SideKey {
    const char* key;
    // The member pointer lets one loop check and store both sides, each against its own maximum.
    int32_t SimConfig::*field;
    int32_t max;
};

constexpr SideKey kSideKeys[] = {
    {"WidthPixels", &SimConfig::width, kMaxSensorWidth},
    {"HeightPixels", &SimConfig::height, kMaxSensorHeight},
};

}  // namespace

ConfigResult readConfig(const ConfigLookup& lookup)
{
    ConfigResult result;
    SimConfig& config = result.config;
    auto present = [&](const char* key) -> std::optional<std::string> {
        std::optional<std::string> value = lookup(key);
        // A blank value counts as a missing key, so "Seed= " leaves the seed unset instead of
        // failing to parse.
        if (value && trimBlanks(*value).empty())
            return std::nullopt;
        return value;
    };

    if (const auto name = present("Name")) {
        const std::string_view trimmed = trimBlanks(*name);
        // The plug-in cuts a reply value at each "=", so a name holding one would arrive cut.
        if (trimmed.size() > kMaxNameLength || trimmed.find('=') != std::string_view::npos) {
            result.error = "CCD_Driver.ini: Name must be 1 to 63 characters without '='";
            return result;
        }
        config.name = std::string(trimmed);
    }
    for (const SideKey& side : kSideKeys) {
        const auto text = present(side.key);
        if (!text)
            continue;
        const std::optional<int64_t> value = parseDecimal(trimBlanks(*text));
        if (!value || *value < kMinSensorSide || *value > side.max) {
            result.error = std::string("CCD_Driver.ini: ") + side.key + " must be a whole number from "
                + std::to_string(kMinSensorSide) + " to " + std::to_string(side.max);
            return result;
        }
        config.*side.field = static_cast<int32_t>(*value);
    }
    if (const auto seed = present("Seed")) {
        // Read as unsigned so that seeds above 2^63 - 1 are accepted; a sign, as in "-1" or "+1",
        // is refused.
        const std::optional<uint64_t> value = parseUnsigned(trimBlanks(*seed));
        if (!value) {
            result.error = "CCD_Driver.ini: Seed must be a whole number from 0 to 18446744073709551615";
            return result;
        }
        config.seed = *value;
    }
    return result;
}

}  // namespace sim
