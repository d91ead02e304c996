#pragma once
// What the camera accepts, found by asking the plug-in's setters, and how a refusal says it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvantelle {

// The exposure command carries whole milliseconds, so the range is found in them.
struct ExposureRange {
    int64_t shortestMs = 0;
    int64_t longestMs = 0;   // kLongestProbedMs: at least that long
};

inline constexpr int64_t kLongestProbedMs = 10'000'000'000;   // some 115 days

// The range of times `accepts` takes (in seconds), supposing it takes one interval: the
// shortest and the longest whole number of milliseconds. nullopt when it takes none of the
// times tried.
std::optional<ExposureRange> findExposureRange(const std::function<bool(double seconds)>& accepts);

// "0.001 to 50331.645 s".
std::string describeRange(const ExposureRange& range);

// The plug-in's rule for a window, as a refusal states it: "1 <= X1 < X2 <= 768 and
// 1 <= Y1 < Y2 <= 512".
std::string describeWindowRule(int32_t width, int32_t height);

// The binnings among 1 .. 16 that `isValid` calls valid, as "1, 2 and 3"; "none" for none.
std::vector<int32_t> validBinnings(const std::function<bool(int32_t)>& isValid);
std::string describeBinnings(const std::vector<int32_t>& binnings);

// Seconds as the capture host writes them in its messages: "2", "0.5", "0.001".
std::string formatSeconds(double seconds);
}   // namespace orvantelle
