#pragma once
// The exposure that brings a flat frame's median to a level: a few short test exposures, which
// the caller takes and measures and does not keep, and a search that assumes the median grows
// as offset + rate * t (the offset the bias and the dark current's share, the rate the panel's
// or the sky's light) without trusting it, in whole milliseconds as the camera takes them.
//
// The search:
// 1. The shortest allowed exposure first: a median above the band is a panel too bright, one
//    within it is the answer. Its median stands for the offset.
// 2. Then a line predicts the exposure for the target: from the shortest through the longest
//    exposure so far below the band, and once two exposures below the band carry light enough
//    to trust, through those two (a secant, which follows a bending response and makes up for
//    a shutter's opening time). From a signal too small to trust (less than kTrustedSignalAdu
//    above the shortest's median) the search steps only halfway to the prediction, and at most
//    kMostGrowth times longer, so that a rough estimate does not send it past the level by far.
//    A prediction beyond the longest allowed exposure is tried at the longest, whose median
//    below the band makes the panel too dim: never refused on a prediction alone, which a
//    shutter's opening time at short exposures could make wrong. The longest is thus a test
//    exposure the search may take: a caller that allows the camera's full range should give its
//    own cap.
// 3. Once exposures lie on both sides of the band, the next lies strictly between the nearest on
//    each side: where the line of step 2 puts it when that falls between them (a median near
//    saturation tells nothing of the rate), else where the chord between the two does, with the
//    Illinois correction so that a bending response does not hold one side still.
// A linear panel takes three test exposures (one when the shortest is in the band), a dim one
// four or five, a bright one that needs milliseconds or a level far into the bend before
// saturation up to six; at most kMostFlatTrials. A median lower than a shorter exposure's (by
// more than the tolerance of that one's light) is a panel whose light is not steady and ends
// the search as not converging, as does a band that no whole millisecond hits.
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
