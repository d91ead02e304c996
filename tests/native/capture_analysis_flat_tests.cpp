// The search for the exposure that brings a flat frame's median to a level, on simulated panels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "capture/analysis/flat_exposure.h"
#include "tests/common/test_seeds.h"

namespace orvantelle {

namespace {

// A camera looking at a flat panel: the median of a frame exposed for t ms.
struct Panel {
    double offset = 1000;       // bias and the dark current's share, ADU
    double rate = 5;            // ADU per millisecond
    double full = 32767;        // where the samples clip
    double knee = 1.0;          // the fraction of `full` from which the response bends toward it
    double flicker = 0;         // relative rms of the light from one exposure to the next
    int64_t goesOutAt = -1;     // from this exposure on the light is off (a panel switched off); -1: never
    int64_t shutterLagMs = 0;   // a mechanical shutter's opening: a shorter exposure gets no light

    double noiseless(int64_t ms) const
    {
        const double lit = static_cast<double>(std::max<int64_t>(0, ms - shutterLagMs));
        const double light = ms >= goesOutAt && goesOutAt >= 0 ? 0.0 : rate * lit;
        double m = offset + light;
        const double k = knee * full;
        if (m > k)
            m = k + (full - k) * (1.0 - std::exp(-(m - k) / (full - k)));
        return std::min(m, full);
    }
};

struct Camera {
    Panel panel;
    std::mt19937 random{7};
    int calls = 0;

    FlatMeasure measure()
    {
        return [this](int64_t ms) -> std::optional<double> {
            ++calls;
            double m = panel.noiseless(ms);
            if (panel.flicker > 0) {
                std::normal_distribution<double> flicker(1.0, panel.flicker);
                m = panel.offset + (m - panel.offset) * flicker(random);
            }
            return std::round(std::min(m, panel.full));
        };
    }
};

std::string trialsText(const FlatSearchResult& r)
{
    std::string s;
    for (const FlatTrial& t : r.trials)
        s += " " + std::to_string(t.exposureMs) + "ms:" + std::to_string(static_cast<int>(t.median));
    return s + " / " + r.reason;
}

const FlatExposureLimits kSimulatorLimits{1, 50'331'645};

}   // namespace

TEST(FlatExposure, BringsTheMedianToTheLevelInFewTestExposures)
{
    struct Case {
        const char* panel;
        Panel p;
        FlatExposureLimits limits;
        double target;
        int mostTrials;
    };
    const Case cases[] = {
        {"the simulator's default panel, half full", {1000, 5}, kSimulatorLimits, 16000, 3},
        {"a dim panel, minutes", {1000, 0.05}, kSimulatorLimits, 20000, 4},
        {"a very dim panel, an hour", {1000, 0.005}, kSimulatorLimits, 20000, 5},
        {"a bright panel, milliseconds", {1000, 1000}, kSimulatorLimits, 20000, 6},
        {"a camera whose shortest exposure is 0.1 s", {500, 2}, {100, 3'600'000}, 25000, 3},
        {"a level just above the offset", {1000, 5}, kSimulatorLimits, 1300, 3},
        {"a high level, where the response bends", {1000, 5, 32767, 0.6}, kSimulatorLimits, 28000, 4},
        {"a level far into the bend", {1000, 5, 32767, 0.5}, kSimulatorLimits, 30500, 6},
        {"a shortest exposure of 0 ms", {1000, 5}, {0, 600'000}, 16000, 3},
        {"a panel the shortest exposure already brings to the level", {1000, 9000}, kSimulatorLimits, 10000, 1},
        {"a cap the exposure just fits under", {1000, 0.5}, {1, 40'000}, 20000, 4},
        // The first line, drawn through 0.1 s of which the shutter let 0.03 s in, predicts three
        // times the exposure needed; the line through two longer exposures is right.
        {"a shutter that opens in 70 ms", {1000, 5, 32767, 1.0, 0, -1, 70}, kSimulatorLimits, 16000, 6},
    };
    for (const Case& c : cases) {
        Camera camera{c.p};
        const FlatSearchResult r = findFlatExposure(c.limits, c.target, kFlatTolerance, camera.measure());
        ASSERT_EQ(r.outcome, FlatSearchOutcome::Found) << c.panel << ":" << trialsText(r);
        EXPECT_NEAR(c.p.noiseless(r.exposureMs), c.target, c.target * kFlatTolerance) << c.panel;
        EXPECT_LE(static_cast<int>(r.trials.size()), c.mostTrials) << c.panel << ":" << trialsText(r);
        EXPECT_EQ(camera.calls, static_cast<int>(r.trials.size())) << c.panel;
        EXPECT_EQ(r.trials.back().exposureMs, r.exposureMs) << c.panel;
        EXPECT_EQ(r.trials.back().median, r.median) << c.panel;
        for (const FlatTrial& t : r.trials) {
            EXPECT_GE(t.exposureMs, c.limits.shortestMs) << c.panel;
            EXPECT_LE(t.exposureMs, c.limits.longestMs) << c.panel;
        }
    }
}

TEST(FlatExposure, ANoisyPanelStillLandsInTheBand)
{
    // The panel's light varies from frame to frame by 1 %: the median aimed at may read a
    // little off, never far.
    for (const uint32_t seed : seedsFrom("FLAT_EXPOSURE_SEED", {11, 12, 13, 14, 15})) {
        for (const double rate : {0.05, 5.0, 400.0}) {
            Camera camera{{1000, rate, 32767, 0.8, 0.01}, std::mt19937(seed)};
            const FlatSearchResult r = findFlatExposure(kSimulatorLimits, 22000, kFlatTolerance, camera.measure());
            ASSERT_EQ(r.outcome, FlatSearchOutcome::Found) << "seed " << seed << ", rate " << rate << trialsText(r);
            EXPECT_NEAR(camera.panel.noiseless(r.exposureMs), 22000, 22000 * (kFlatTolerance + 0.03))
                << "seed " << seed << ", rate " << rate;
            EXPECT_LE(static_cast<int>(r.trials.size()), 6) << "seed " << seed << ", rate " << rate << trialsText(r);
        }
    }
}

TEST(FlatExposure, RefusesAPanelTooBrightOrTooDim)
{
    struct Case {
        const char* panel;
        Panel p;
        FlatExposureLimits limits;
        double target;
        FlatSearchOutcome want;
        int64_t lastExposureMs;   // the test exposure that decided
    };
    const Case cases[] = {
        {"the shortest exposure above the band",
         {1000, 30000},
         kSimulatorLimits,
         20000,
         FlatSearchOutcome::TooBright,
         1},
        {"the offset alone above the level", {2500, 5}, kSimulatorLimits, 2000, FlatSearchOutcome::TooBright, 1},
        {"too dim for the cap", {1000, 0.2}, {1, 60'000}, 20000, FlatSearchOutcome::TooDim, 60'000},
        {"a panel that is off", {1000, 0}, {1, 30'000}, 20000, FlatSearchOutcome::TooDim, 30'000},
        {"a single allowed exposure, too short", {1000, 5}, {10, 10}, 20000, FlatSearchOutcome::TooDim, 10},
        // The cap just too short: the median at the cap falls short of the band by a little.
        {"a cap just below the exposure needed", {1000, 0.5}, {1, 35'000}, 20000, FlatSearchOutcome::TooDim, 35'000},
    };
    for (const Case& c : cases) {
        Camera camera{c.p};
        const FlatSearchResult r = findFlatExposure(c.limits, c.target, kFlatTolerance, camera.measure());
        EXPECT_EQ(r.outcome, c.want) << c.panel << ":" << trialsText(r);
        ASSERT_FALSE(r.trials.empty()) << c.panel;
        EXPECT_EQ(r.trials.back().exposureMs, c.lastExposureMs) << c.panel << ":" << trialsText(r);
        EXPECT_LE(static_cast<int>(r.trials.size()), kMostFlatTrials) << c.panel;
    }
}

TEST(FlatExposure, SaysWhatItChoseOrWhyNot)
{
    struct Case {
        const char* panel;
        Panel p;
        FlatExposureLimits limits;
        const char* want;
    };
    const Case cases[] = {
        {"linear",
         {1000, 5},
         kSimulatorLimits,
         "flats at 3.8 s: a test exposure gave a median of 20000 (target 20000 within 5 %), after 3 test exposures"},
        {"too bright",
         {1000, 30000},
         kSimulatorLimits,
         "the flat panel is too bright: even the shortest exposure, 0.001 s, gives a median of 31000, above 21000 "
         "(target 20000 within 5 %)"},
        {"too dim",
         {1000, 0.2},
         {1, 60'000},
         "the flat panel is too dim: even the longest exposure allowed, 60 s, gives a median of 13000, below 19000 "
         "(target 20000 within 5 %)"},
    };
    for (const Case& c : cases) {
        Camera camera{c.p};
        EXPECT_EQ(findFlatExposure(c.limits, 20000, kFlatTolerance, camera.measure()).reason, c.want) << c.panel;
    }
}

TEST(FlatExposure, APanelThatIsNotSteadyOrTooSteepDoesNotConverge)
{
    struct Case {
        const char* panel;
        Panel p;
        const char* reasonStart;
    };
    const Case cases[] = {
        // Switched off between the test exposures: a longer one reads darker than a shorter one.
        {"a panel switched off", {1000, 5, 32767, 1.0, 0, 2000}, "the flat panel's light is not steady"},
        // Each millisecond adds 3500 ADU, more than the whole band of 2000: 5 ms give 18500, 6 ms
        // 22000.
        {"a panel too bright for whole milliseconds", {1000, 3500}, "no whole millisecond brings the median within"},
    };
    for (const Case& c : cases) {
        Camera camera{c.p};
        const FlatSearchResult r = findFlatExposure(kSimulatorLimits, 20000, kFlatTolerance, camera.measure());
        EXPECT_EQ(r.outcome, FlatSearchOutcome::NotConverging) << c.panel << ":" << trialsText(r);
        EXPECT_EQ(r.reason.rfind(c.reasonStart, 0), 0u) << c.panel << ": " << r.reason;
        EXPECT_LE(static_cast<int>(r.trials.size()), kMostFlatTrials) << c.panel;
    }
    // A panel whose light wanders by a fifth from frame to frame: refused one way or another
    // within the allowed test exposures, never "found" on a lucky frame far from the level.
    for (const uint32_t seed : seedsFrom("FLAT_EXPOSURE_SEED", {21, 22, 23})) {
        Camera camera{{1000, 5, 32767, 1.0, 0.2}, std::mt19937(seed)};
        const FlatSearchResult r = findFlatExposure(kSimulatorLimits, 20000, kFlatTolerance, camera.measure());
        EXPECT_LE(static_cast<int>(r.trials.size()), kMostFlatTrials) << "seed " << seed;
        if (r.outcome == FlatSearchOutcome::Found) {
            EXPECT_GE(r.median, 19000) << "seed " << seed;
            EXPECT_LE(r.median, 21000) << "seed " << seed;
        }
    }
}

TEST(FlatExposure, ATestExposureThatFailsEndsTheSearch)
{
    int calls = 0;
    const FlatMeasure failsSecond = [&](int64_t ms) -> std::optional<double> {
        if (++calls == 2)
            return std::nullopt;
        return 1000.0 + 5.0 * static_cast<double>(ms);
    };
    const FlatSearchResult r = findFlatExposure(kSimulatorLimits, 20000, kFlatTolerance, failsSecond);
    EXPECT_EQ(r.outcome, FlatSearchOutcome::TrialFailed);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(r.trials.size(), 1u);
    EXPECT_EQ(r.reason, "the test exposure of 0.1 s could not be taken");
}

TEST(FlatExposure, RefusesWhatCannotBeSearchedWithoutATestExposure)
{
    struct Case {
        const char* what;
        FlatExposureLimits limits;
        double target, tolerance;
    };
    const Case cases[] = {
        {"a level of 0", kSimulatorLimits, 0, 0.05},
        {"a level not a number", kSimulatorLimits, std::nan(""), 0.05},
        {"no tolerance", kSimulatorLimits, 20000, 0},
        {"a tolerance over half", kSimulatorLimits, 20000, 0.6},
        {"a negative shortest", {-1, 1000}, 20000, 0.05},
        {"limits the wrong way round", {1000, 10}, 20000, 0.05},
    };
    for (const Case& c : cases) {
        Camera camera;
        const FlatSearchResult r = findFlatExposure(c.limits, c.target, c.tolerance, camera.measure());
        EXPECT_EQ(r.outcome, FlatSearchOutcome::Refused) << c.what;
        EXPECT_FALSE(r.reason.empty()) << c.what;
        EXPECT_EQ(camera.calls, 0) << c.what;
    }
    EXPECT_EQ(findFlatExposure(kSimulatorLimits, 20000, 0.05, FlatMeasure{}).outcome, FlatSearchOutcome::Refused);
}

// Whatever the linear panel, level and limits: found when some whole millisecond within the
// limits lands in the band, refused as too bright or too dim only when the shortest or the
// longest exposure is so, and never more than the allowed test exposures.
TEST(FlatExposure, EveryLinearPanelGetsTheRightAnswer)
{
    for (const uint32_t seed : seedsFrom("FLAT_EXPOSURE_SEED", {31, 32, 33})) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < 300; ++i) {
            Panel p;
            p.offset = 100 + 3000 * unit(random);
            p.rate = std::pow(10.0, -3.0 + 6.0 * unit(random));   // 0.001 .. 1000 ADU/ms
            const double target = p.offset + 200 + (30000 - p.offset) * unit(random);
            const int64_t shortest = unit(random) < 0.8 ? 1 : 100;
            const FlatExposureLimits limits{shortest, static_cast<int64_t>(std::pow(10.0, 3.0 + 4.0 * unit(random)))};
            Camera camera{p};
            const FlatSearchResult r = findFlatExposure(limits, target, kFlatTolerance, camera.measure());
            const std::string what = "seed " + std::to_string(seed) + " case " + std::to_string(i) + ": offset "
                + std::to_string(p.offset) + ", rate " + std::to_string(p.rate) + ", target " + std::to_string(target)
                + ", limits " + std::to_string(limits.shortestMs) + ".." + std::to_string(limits.longestMs) + ":"
                + trialsText(r);
            const double low = target * (1 - kFlatTolerance), high = target * (1 + kFlatTolerance);
            // Exposures that land in the band, from the panel's line.
            const double first = std::ceil((low - p.offset) / p.rate), last = std::floor((high - p.offset) / p.rate);
            const bool reachable = std::max(first, static_cast<double>(limits.shortestMs))
                <= std::min(last, static_cast<double>(limits.longestMs));
            ASSERT_LE(static_cast<int>(r.trials.size()), kMostFlatTrials) << what;
            switch (r.outcome) {
            case FlatSearchOutcome::Found:
                EXPECT_GE(p.noiseless(r.exposureMs), low - 0.5) << what;
                EXPECT_LE(p.noiseless(r.exposureMs), high + 0.5) << what;
                break;
            case FlatSearchOutcome::TooBright:
                EXPECT_GT(p.noiseless(limits.shortestMs), high - 0.5) << what;
                break;
            case FlatSearchOutcome::TooDim:
                EXPECT_LT(p.noiseless(limits.longestMs), low + 0.5) << what;
                break;
            default:
                EXPECT_FALSE(reachable) << what;
            }
            if (reachable) {
                EXPECT_EQ(r.outcome, FlatSearchOutcome::Found) << what;
            }
        }
    }
}
}   // namespace orvantelle
