/*
 * Expands a user's pattern into file names and numbers the frames of a run. runNamePattern comes
 * first, since it adds a number where several frames would otherwise get the same name; frameNames
 * then works on its result. It expands the pattern once per step with the number left open, to
 * find which count the step belongs to, and once per frame with the number filled in.
 */
#include "frame_names.h"

#include <map>

#include "number_text.h"

namespace {

// Stands for the number while the names of a run are grouped: no file name holds it.
constexpr char kNumberMark = '\x01';

// The name with n written where the pattern asks, or kNumberMark there when n is none.
std::optional<std::string> expand(std::string_view pattern, std::optional<int32_t> n, FrameType type,
                                  bool* numbered = nullptr)
{
    constexpr std::string_view kForbidden = "<>:\"/\\|?*";
    std::string name;
    while (!pattern.empty()) {
        const char c = pattern.front();
        if (c == '}')
            return std::nullopt;
        if (c != '{') {
            // The cast keeps bytes above 0x7f, negative where char is signed, from passing for
            // control characters.
            if (kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            name += c;
            pattern.remove_prefix(1);
            continue;
        }
        const std::size_t close = pattern.find('}');
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view field = pattern.substr(1, close - 1);
        pattern.remove_prefix(close + 1);
        if (field == "type") {
            name += frameTypeInfo(type).word;
        } else if (field == "n" || field.starts_with("n:0")) {
            // Dropping the three characters "n:0" leaves the width: "n:03" gives 3, while "n:010"
            // gives 10 and is refused.
            const auto width = parseInt32(field == "n" ? "1" : field.substr(3));
            if (!width || *width < 1 || *width > 9)
                return std::nullopt;
            if (numbered != nullptr)
                *numbered = true;
            if (!n) {
                // Without the mark, "{n}" would expand to an empty name and "run.{n}" would end in
                // a dot, and both would be refused below.
                name += kNumberMark;
                continue;
            }
            std::string digits = std::to_string(*n);
            // The width is a minimum: at width 3, 7 becomes 007 while 1000 keeps its four digits.
            if (digits.size() < static_cast<std::size_t>(*width))
                digits.insert(0, *width - digits.size(), '0');
            name += digits;
        } else {
            return std::nullopt;
        }
    }
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return std::nullopt;   // Windows drops a trailing dot or blank from a file name
    return name;
}

}   // namespace

std::optional<std::string> expandNamePattern(std::string_view pattern, int32_t n, FrameType type)
{
    return expand(pattern, n, type);
}

std::string runNamePattern(std::string_view pattern, int64_t frameCount)
{
    bool numbered = false;
    // The call serves for its flag alone; the name is dropped, and the type has no bearing on the
    // flag.
    expand(pattern, std::nullopt, FrameType::Light, &numbered);
    if (numbered || frameCount <= 1)
        return std::string(pattern);
    return std::string(pattern) + "_{n:03}";
}

std::optional<std::vector<std::vector<std::string>>> frameNames(std::string_view pattern,
                                                                const std::vector<StepFrames>& steps)
{
    std::map<std::string, int32_t> counts;   // by the name with its number left out
    std::vector<std::vector<std::string>> names;
    for (const StepFrames& step : steps) {
        const auto stem = expand(pattern, std::nullopt, step.type);
        if (!stem)
            return std::nullopt;
        // A step without frames still gets an empty list, so names stay aligned with steps.
        std::vector<std::string>& stepNames = names.emplace_back();
        for (int32_t i = 0; i < step.count; ++i) {
            // A new stem starts at 0 and is raised before use. With "{type}_{n}", steps of 2
            // lights, 1 dark and 1 light give light_1, light_2, dark_1 and light_3.
            const auto name = expand(pattern, ++counts[*stem], step.type);
            if (!name)
                return std::nullopt;
            stepNames.push_back(*name);
        }
    }
    return names;
}
