/*
 * Finds what a camera accepts by trying values on a caller's predicate, and words the limits for
 * messages. findExposureRange() looks for one accepted time, then closes in on each end of the
 * interval in whole milliseconds. Nothing is stored between calls.
 */
#include "capture/util/camera_limits.h"

#include <cstdio>

namespace orvantelle {

namespace {

double toSeconds(int64_t ms) { return static_cast<double>(ms) / 1000.0; }

}   // namespace

std::optional<ExposureRange> findExposureRange(const std::function<bool(double seconds)>& accepts)
{
    auto takes = [&](int64_t ms) { return accepts(toSeconds(ms)); };
    // One time the camera takes, from the shortest up; then the two ends of the interval around
    // it by halving.
    std::optional<int64_t> inside;
    for (int64_t ms : {int64_t{1}, int64_t{1000}, int64_t{60'000}, int64_t{3'600'000}, int64_t{86'400'000}}) {
        if (takes(ms)) {
            inside = ms;
            break;
        }
    }
    if (!inside)
        return std::nullopt;
    ExposureRange range;
    // 0 ms stands as the refused end without being asked about, so 1 ms can still come out as the
    // shortest.
    int64_t refused = 0, taken = *inside;   // takes(taken); !takes(refused) or refused == 0
    // With 1000 taken and a true minimum of 300, the middles run 500, 250, 375 and so on, until
    // 299 refused and 300 taken are neighbours.
    while (taken - refused > 1) {
        const int64_t middle = refused + (taken - refused) / 2;
        (takes(middle) ? taken : refused) = middle;
    }
    range.shortestMs = taken;
    // If the upper limit is taken there is no refused end to search towards; otherwise it becomes
    // that end below.
    if (takes(kLongestProbedMs)) {
        range.longestMs = kLongestProbedMs;
        return range;
    }
    taken = *inside;
    refused = kLongestProbedMs;
    while (refused - taken > 1) {
        const int64_t middle = taken + (refused - taken) / 2;
        (takes(middle) ? taken : refused) = middle;
    }
    range.longestMs = taken;
    return range;
}

std::string formatSeconds(double seconds)
{
    char text[40];
    // Ten digits are enough for whole milliseconds up to the probed limit: 9999999.999 has exactly
    // ten.
    std::snprintf(text, sizeof text, "%.10g", seconds);
    return text;
}

std::string describeRange(const ExposureRange& range)
{
    return formatSeconds(toSeconds(range.shortestMs)) + " to " + formatSeconds(toSeconds(range.longestMs)) + " s"
        + (range.longestMs == kLongestProbedMs ? " or more" : "");
}

std::string describeWindowRule(int32_t width, int32_t height)
{
    return "1 <= X1 < X2 <= " + std::to_string(width) + " and 1 <= Y1 < Y2 <= " + std::to_string(height);
}

std::vector<int32_t> validBinnings(const std::function<bool(int32_t)>& isValid)
{
    std::vector<int32_t> valid;
    for (int32_t b = 1; b <= 16; ++b) {
        if (isValid(b))
            valid.push_back(b);
    }
    return valid;
}

std::string describeBinnings(const std::vector<int32_t>& binnings)
{
    if (binnings.empty())
        return "none";
    std::string text;
    for (std::size_t i = 0; i < binnings.size(); ++i) {
        // The last value gets " and ", so two values read "1 and 2" with no comma.
        if (i > 0)
            text += i + 1 == binnings.size() ? " and " : ", ";
        text += std::to_string(binnings[i]);
    }
    return text;
}
}   // namespace orvantelle
