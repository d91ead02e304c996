#pragma once
// The exposure that brings a flat frame's median to a level: a few short test exposures, which
// the caller takes and measures and does not keep, and a search that assumes the median grows
// as offset + rate * t (the offset the bias and the dark current's share, the rate the panel's
// or the sky's light) without trusting it, in whole milliseconds as the camera takes them.
//
// The search:
// 1. The shortest allowed exposure first: a median above the band is a panel too bright, one
//    within it is the answer.
// 2. Then the line through the two most telling points so far predicts the exposure for the
//    target. From a signal too small to trust (kTrustedSignalAdu above the shortest's median)
//    it steps only halfway to the prediction, at most kMostGrowth times longer, so that a
//    rough estimate never sends it past the level by far; a prediction beyond the longest
//    allowed exposure is tried at the longest, whose median below the band makes the panel
//    too dim. The longest is a test exposure the search may take: a caller that allows the
//    camera's full range should give its own cap.
// 3. Once exposures lie on both sides of the band, the line between the nearest on each side
//    (with the Illinois correction, so that a curved response near saturation does not hold one
//    side still) picks the next, always strictly between them.
// A linear panel takes three test exposures (two when the shortest is in the band), a dim one
// four or five, a panel close to saturation a few more; at most kMostFlatTrials. A median that
// falls while the exposure grows (by more than the tolerance) is a panel whose light is not
// steady, and ends the search as not converging, as does a band that no whole millisecond hits.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvantelle {

inline constexpr double kFlatTolerance = 0.05;   // of the target, either way
inline constexpr int kMostFlatTrials = 10;
inline constexpr double kTrustedSignalAdu = 100.0;
inline constexpr double kMostGrowth = 100.0;

struct FlatExposureLimits {
    int64_t shortestMs = 1;
    int64_t longestMs = 1;   // the camera's longest, or the caller's cap below it
};

struct FlatTrial {
    int64_t exposureMs = 0;
    double median = 0;
};

enum class FlatSearchOutcome {
    Found,
    TooBright,       // even the shortest exposure gives more than the band
    TooDim,          // even the longest gives less
    NotConverging,   // the panel's light is not steady, or no exposure lands in the band
    TrialFailed,     // the caller could not take a test exposure
    Refused,         // the target, the tolerance or the limits cannot be searched
};

struct FlatSearchResult {
    FlatSearchOutcome outcome = FlatSearchOutcome::Refused;
    int64_t exposureMs = 0;   // Found: the exposure chosen
    double median = 0;        // Found: its test exposure's median
    // What was chosen and why, or why nothing was, in a sentence for the user: "flats at 2.451 s:
    // a test exposure gave a median of 20113 (target 20000 within 5 %), after 3 test exposures";
    // "the flat panel is too bright: even the shortest exposure, 0.001 s, gives a median of
    // 31200, above 21000 (target 20000 within 5 %)".
    std::string reason;
    std::vector<FlatTrial> trials;   // every test exposure taken, in order
};

// The median of a test frame exposed for so many milliseconds; nullopt when none could be taken.
using FlatMeasure = std::function<std::optional<double>(int64_t exposureMs)>;

// The exposure within `limits` whose median lies within target * (1 -+ tolerance). Refused
// without a test exposure for a target not above 0, a tolerance not within 0 .. 0.5, or limits
// with a shortest below 0 or above the longest.
FlatSearchResult findFlatExposure(const FlatExposureLimits& limits, double target, double tolerance,
                                  const FlatMeasure& measure);
}   // namespace orvantelle
