// The search for a flat frame's exposure: from the shortest exposure up along the line the test
// exposures draw, then between the exposures either side of the band.
#include "flat_exposure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvantelle {

namespace {

constexpr double kMedianNoiseAdu = 3.0;

// "2.451 s", "60 s", "0.001 s": whole milliseconds as seconds.
std::string secondsText(int64_t ms)
{
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s + " s";
}

std::string level(double median)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.0f", median);
    return text;
}

std::string percent(double tolerance)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g %%", tolerance * 100.0);
    return text;
}

std::string band(double target, double tolerance)
{
    return "target " + level(target) + " within " + percent(tolerance);
}

class Search {
public:
    Search(const FlatExposureLimits& limits, double target, double tolerance, const FlatMeasure& measure)
        : limits_(limits), target_(target), tolerance_(tolerance), low_(target * (1.0 - tolerance)),
          high_(target * (1.0 + tolerance)), measure_(measure)
    {}

    FlatSearchResult run();

private:
    enum class Side { None, Lower, Upper };

    bool take(int64_t ms);   // false: the test exposure failed, the result says so
    bool steady();           // false: the last median contradicts an earlier one
    int64_t nextExposure() const;
    void finish(FlatSearchOutcome outcome, std::string reason)
    {
        result_.outcome = outcome;
        result_.reason = std::move(reason);
    }

    FlatExposureLimits limits_;
    double target_, tolerance_, low_, high_;
    const FlatMeasure& measure_;
    FlatSearchResult result_;
    // The first trial (the shortest exposure), the two longest below the band and the shortest
    // above it; the Illinois weights of the two sides.
    FlatTrial first_{};
    FlatTrial lower_{};
    std::optional<FlatTrial> belowLower_;
    std::optional<FlatTrial> upper_;
    double lowerWeight_ = 1.0, upperWeight_ = 1.0;
    Side lastMoved_ = Side::None;
};

bool Search::take(int64_t ms)
{
    const std::optional<double> median = measure_(ms);
    if (!median || !std::isfinite(*median)) {
        finish(FlatSearchOutcome::TrialFailed, "the test exposure of " + secondsText(ms) + " could not be taken");
        return false;
    }
    result_.trials.push_back({ms, *median});
    return true;
}

bool Search::steady()
{
    // The median grows with the exposure: one lower than a shorter exposure's by more than the
    // tolerance of that one's light (the panel's flicker) and a few ADU (the median's own
    // noise) is a light that changed, switched off or dimming, and leaves nothing to aim at.
    const FlatTrial& last = result_.trials.back();
    for (const FlatTrial& t : result_.trials) {
        const FlatTrial& shorter = t.exposureMs < last.exposureMs ? t : last;
        const FlatTrial& longer = t.exposureMs < last.exposureMs ? last : t;
        const double slack = tolerance_ * std::max(0.0, shorter.median - first_.median) + kMedianNoiseAdu;
        const bool contradicts = shorter.exposureMs < longer.exposureMs && longer.median < shorter.median - slack;
        if (contradicts) {
            finish(FlatSearchOutcome::NotConverging,
                   "the flat panel's light is not steady: a test exposure of " + secondsText(longer.exposureMs)
                       + " gave a median of " + level(longer.median) + ", a shorter one of "
                       + secondsText(shorter.exposureMs) + " " + level(shorter.median));
            return false;
        }
    }
    return true;
}

int64_t Search::nextExposure() const
{
    // The line through the two longest exposures below the band, toward the target: a secant
    // that follows a bending response and makes up for a shutter's opening time. The shortest
    // exposure (the offset) is the line's first point until two exposures above it carry light
    // enough to trust.
    const bool lineFromBelow = belowLower_ && belowLower_->median - first_.median >= kTrustedSignalAdu;
    const FlatTrial& base = lineFromBelow ? *belowLower_ : first_;
    double predicted = INFINITY;
    if (lower_.exposureMs > base.exposureMs && lower_.median > base.median) {
        const double rate = (lower_.median - base.median) / static_cast<double>(lower_.exposureMs - base.exposureMs);
        predicted = static_cast<double>(lower_.exposureMs) + (target_ - lower_.median) / rate;
    }
    const bool trusted = lower_.median - first_.median >= kTrustedSignalAdu;
    const double from = static_cast<double>(lower_.exposureMs);
    double next;
    if (!upper_) {
        if (trusted) {
            next = predicted;
        } else {
            // A rough rate: halfway to its prediction, and a bounded step from an exposure that
            // has shown no light yet.
            const double halfway = from + (predicted - from) / 2.0;
            next = std::min(std::max(from, 1.0) * kMostGrowth, halfway);
        }
        next = std::min(next, static_cast<double>(limits_.longestMs));
    } else {
        const double lowerGap = lowerWeight_ * (lower_.median - target_);    // below 0
        const double upperGap = upperWeight_ * (upper_->median - target_);   // above 0
        const double between =
            from + static_cast<double>(upper_->exposureMs - lower_.exposureMs) * (-lowerGap / (upperGap - lowerGap));
        // The lower line knows the response where it is linear; the chord to a point near
        // saturation does not. The line first, where it lands between the two.
        const bool lineInside = trusted && predicted > from && predicted < static_cast<double>(upper_->exposureMs);
        next = lineInside ? predicted : between;
        next = std::min(next, static_cast<double>(upper_->exposureMs - 1));
    }
    return std::max(static_cast<int64_t>(std::llround(next)), lower_.exposureMs + 1);
}

FlatSearchResult Search::run()
{
    const auto found = [&](const FlatTrial& t) {
        result_.exposureMs = t.exposureMs;
        result_.median = t.median;
        const size_t n = result_.trials.size();
        finish(FlatSearchOutcome::Found,
               "flats at " + secondsText(t.exposureMs) + ": a test exposure gave a median of " + level(t.median) + " ("
                   + band(target_, tolerance_) + "), after " + std::to_string(n)
                   + (n == 1 ? " test exposure" : " test exposures"));
        return result_;
    };

    if (!take(limits_.shortestMs))
        return result_;
    first_ = lower_ = result_.trials.back();
    if (first_.median > high_) {
        finish(FlatSearchOutcome::TooBright,
               "the flat panel is too bright: even the shortest exposure, " + secondsText(first_.exposureMs)
                   + ", gives a median of " + level(first_.median) + ", above " + level(high_) + " ("
                   + band(target_, tolerance_) + ")");
        return result_;
    }
    if (first_.median >= low_)
        return found(first_);

    while (true) {
        if (lower_.exposureMs >= limits_.longestMs) {
            finish(FlatSearchOutcome::TooDim,
                   "the flat panel is too dim: even the longest exposure allowed, " + secondsText(lower_.exposureMs)
                       + ", gives a median of " + level(lower_.median) + ", below " + level(low_) + " ("
                       + band(target_, tolerance_) + ")");
            return result_;
        }
        if (upper_ && upper_->exposureMs - lower_.exposureMs < 2) {
            finish(FlatSearchOutcome::NotConverging,
                   "no whole millisecond brings the median within " + percent(tolerance_) + " of " + level(target_)
                       + ": " + secondsText(lower_.exposureMs) + " gives " + level(lower_.median) + ", "
                       + secondsText(upper_->exposureMs) + " gives " + level(upper_->median));
            return result_;
        }
        if (static_cast<int>(result_.trials.size()) >= kMostFlatTrials) {
            const FlatTrial& last = result_.trials.back();
            finish(FlatSearchOutcome::NotConverging,
                   "no exposure brought the median to " + band(target_, tolerance_) + " in "
                       + std::to_string(kMostFlatTrials) + " test exposures (the last, " + secondsText(last.exposureMs)
                       + ", gave " + level(last.median) + ")");
            return result_;
        }
        if (!take(nextExposure()) || !steady())
            return result_;
        const FlatTrial t = result_.trials.back();
        if (t.median >= low_ && t.median <= high_)
            return found(t);
        // Illinois: a side kept twice in a row counts half, so that the next exposure moves
        // toward it.
        if (t.median < low_) {
            belowLower_ = lower_;
            lower_ = t;
            if (lastMoved_ == Side::Lower)
                upperWeight_ *= 0.5;
            lowerWeight_ = 1.0;
            lastMoved_ = Side::Lower;
        } else {
            upper_ = t;
            if (lastMoved_ == Side::Upper)
                lowerWeight_ *= 0.5;
            upperWeight_ = 1.0;
            lastMoved_ = Side::Upper;
        }
    }
}

}   // namespace

FlatSearchResult findFlatExposure(const FlatExposureLimits& limits, double target, double tolerance,
                                  const FlatMeasure& measure)
{
    FlatSearchResult refused;
    if (!std::isfinite(target) || target <= 0.0) {
        refused.reason = "the flat level must be a number above 0";
    } else if (!std::isfinite(tolerance) || tolerance <= 0.0 || tolerance > 0.5) {
        refused.reason = "the flat level's tolerance must lie above 0 and at most 0.5";
    } else if (limits.shortestMs < 0 || limits.longestMs < limits.shortestMs) {
        refused.reason = "the exposure limits must run from 0 or more up to at least the shortest";
    } else if (!measure) {
        refused.reason = "no way to take a test exposure";
    } else {
        return Search(limits, target, tolerance, measure).run();
    }
    return refused;
}
}   // namespace orvantelle
