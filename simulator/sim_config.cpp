/*
 * Turns the settings' texts, fetched key by key through the caller's lookup, into a checked
 * SimConfig. The result starts from the defaults, and each usable value replaces its own. The
 * first unusable value ends the reading with its reason, so settings read before it are already in
 * the config: look at the error before using it.
 */
#include "sim_config.h"

#include "interface/driver_protocol.h"

namespace orvantelle {

namespace sim {
namespace {

// The settings file's values are read as the driver reads its parameters.
using protocol::parseDecimal;
using protocol::parseUnsigned;
using protocol::trimBlanks;

// Both bounds are allowed values, and being 32-bit they make the later narrowing lossless.
struct WholeKey {
    const char* key;
    int32_t SimConfig::*field;
    int32_t min;
    int32_t max;
};

// The order here decides which of several bad values is reported.
constexpr WholeKey kWholeKeys[] = {
    {"WidthPixels", &SimConfig::width, kMinSensorSide, kMaxSensorWidth},
    {"HeightPixels", &SimConfig::height, kMinSensorSide, kMaxSensorHeight},
    {"PanelBrightness", &SimConfig::panelBrightness, 1, kMaxPanelBrightness},
};

}  // namespace

ConfigResult readConfig(const ConfigLookup& lookup)
{
    ConfigResult result;
    SimConfig& config = result.config;
    // Missing and blank values look the same to the callers. The text comes back untrimmed, so
    // each of them trims it.
    auto present = [&](const char* key) -> std::optional<std::string> {
        std::optional<std::string> value = lookup(key);
        if (value && trimBlanks(*value).empty())
            return std::nullopt;
        return value;
    };

    if (const auto name = present("Name")) {
        // A view into `name`, hence the copy into the config below.
        const std::string_view trimmed = trimBlanks(*name);
        // The plug-in cuts a reply value at each "=", so a name holding one would arrive cut.
        if (trimmed.size() > kMaxNameLength || trimmed.find('=') != std::string_view::npos) {
            result.error = "CCD_Driver.ini: Name must be 1 to 63 characters without '='";
            return result;
        }
        config.name = std::string(trimmed);
    }
    for (const WholeKey& whole : kWholeKeys) {
        const auto text = present(whole.key);
        if (!text)
            continue;
        const std::optional<int64_t> value = parseDecimal(trimBlanks(*text));
        // Compared at 64 bits, before the cast: 4294967312 would otherwise narrow to 16 and pass
        // as a width.
        if (!value || *value < whole.min || *value > whole.max) {
            result.error = std::string("CCD_Driver.ini: ") + whole.key + " must be a whole number from "
                + std::to_string(whole.min) + " to " + std::to_string(whole.max);
            return result;
        }
        config.*whole.field = static_cast<int32_t>(*value);
    }
    if (const auto panel = present("FlatPanel")) {
        const std::string_view trimmed = trimBlanks(*panel);
        // Exact texts only: "01" or "TRUE" is refused.
        if (trimmed != "0" && trimmed != "1") {
            result.error = "CCD_Driver.ini: FlatPanel must be 0 (off) or 1 (on)";
            return result;
        }
        config.flatPanel = trimmed == "1";
    }
    if (const auto seed = present("Seed")) {
        const std::optional<uint64_t> value = parseUnsigned(trimBlanks(*seed));
        if (!value) {
            result.error = "CCD_Driver.ini: Seed must be a whole number from 0 to 18446744073709551615";
            return result;
        }
        // A seed of 0 is still a set seed; openDriver draws a fresh one only when the optional is
        // empty.
        config.seed = *value;
    }
    return result;
}

}  // namespace sim
}   // namespace orvantelle
