#pragma once
// The four kinds of frame a night of imaging needs, with the words the command line, the plan,
// the file names and the FITS header use for each.
#include <optional>
#include <string_view>

namespace orvantelle {

enum class FrameType { Light, Dark, Bias, Flat };

struct FrameTypeInfo {
    FrameType type;
    std::string_view word;        // command line, plan lines, {type} in a file name
    std::string_view imageType;   // IMAGETYP, as stacking programs sort frames by it
    bool shutterOpen;             // a flat is a light frame of an evenly lit field
};

inline constexpr FrameTypeInfo kFrameTypes[] = {
    {FrameType::Light, "light", "Light Frame", true},
    {FrameType::Dark, "dark", "Dark Frame", false},
    {FrameType::Bias, "bias", "Bias Frame", false},
    {FrameType::Flat, "flat", "Flat Frame", true},
};

constexpr const FrameTypeInfo& frameTypeInfo(FrameType type)
{
    for (const FrameTypeInfo& info : kFrameTypes) {
        if (info.type == type)
            return info;
    }
    return kFrameTypes[0];
}

constexpr std::optional<FrameType> parseFrameType(std::string_view word)
{
    for (const FrameTypeInfo& info : kFrameTypes) {
        if (info.word == word)
            return info.type;
    }
    return std::nullopt;
}
}   // namespace orvantelle
