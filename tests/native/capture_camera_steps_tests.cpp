// Whether a step is taken, through setters that stand for a camera: the refusals in the order
// the setters are asked, each with the words the user reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/run/camera_steps.h"

namespace orvantelle {

namespace {

// A 768 x 512 camera that takes binnings 1 to 4 and the plug-in's exposure times; `refuses`
// names a setter that refuses whatever it is given.
struct FakeCamera {
    // One of "window", "binning" or "exposure"; empty leaves just the limits coded in the setters.
    std::string refuses;
    // Each setter writes its call down before it decides, so a refused call is the last entry and
    // not a missing one.
    std::vector<std::string> calls;

    // The lambdas hold `this`, so the fake must outlive the setters made from it. Their place in
    // the braces decides which is which: window, binning, exposure.
    StepSetters setters()
    {
        return {
            [this](const CaptureWindow& w) {
                calls.push_back("window " + windowText(w));
                // Both comparisons of the corners are strict, so a window one column wide or one
                // row high is refused, as the rule X1 < X2 in the refusal text says.
                return refuses != "window" && 1 <= w.x1 && w.x1 < w.x2 && w.x2 <= 768 && 1 <= w.y1 && w.y1 < w.y2
                    && w.y2 <= 512;
            },
            [this](int32_t b) {
                calls.push_back("binning " + std::to_string(b));
                // Takes one binning more than the list 1, 2, 3 that the test puts into the limits,
                // so that a binning can be taken without being listed.
                return refuses != "binning" && b >= 1 && b <= 4;
            },
            [this](double t) {
                calls.push_back("exposure " + formatSeconds(t));
                return refuses != "exposure" && t > 0 && t <= 50331.645;
            },
        };
    }
};

// An exposure or a window left out stays empty in the settings, so checkStep has to fill it in:
// the cases expect 2 s and the whole sensor, 1,1,768,512.
StepSettings settingsOf(FrameType type, std::optional<double> exposure = std::nullopt, int32_t binning = 1,
                        std::optional<CaptureWindow> window = std::nullopt)
{
    StepSettings s;
    s.type = type;
    s.exposureSeconds = exposure;
    s.binning = binning;
    s.window = window;
    return s;
}

}   // namespace

// The expected calls show how far a step got. A refused window leaves one call, a refused binning
// two; the rounding and whole-pixel checks refuse after all three setters took their values.
TEST(CameraSteps, RefusesEachSettingTheCameraDoesNotTakeWithWhatItTakes)
{
    struct Case {
        const char* name;
        // The members after the settings have defaults, so a case that ends in a refusal can stop
        // after its calls: no notes, no warnings, and a step that is not compared.
        StepSettings settings;
        std::string refuses = {};   // the setter that refuses all
        // When false the limits carry no exposure range. A bias is then refused before the
        // exposure setter is asked, and a refused time is reported without the range in brackets.
        bool knownTimes = true;     // whether the probe found the camera's exposure times
        bool hasShutter = true;
        std::string refusal = {};
        std::vector<std::string> calls = {};
        std::vector<std::string> notes = {};
        std::vector<std::string> warnings = {};
        CameraStep step = {};   // when taken
    };
    // Sizes count both edges of the window and drop partial pixels: 3 to 42 is 40 columns and 5 to
    // 34 is 30 rows, 20 x 15 at binning 2, while the 2 x 2 window at binning 3 gives 0. Times are
    // judged in whole milliseconds: 0.0004 s rounds to 0, below the shortest 1 ms, and 0.0006 s
    // rounds to 1 and is taken, yet stays 0.0006 in the step. A bias ignores the 30 s asked for
    // and uses 0.001 s.
    const Case cases[] = {
        {"the whole sensor by default",
         settingsOf(FrameType::Light),
         "",
         true,
         true,
         "",
         {"window 1,1,768,512", "binning 1", "exposure 2"},
         {},
         {},
         {2.0, {1, 1, 768, 512}, 768, 512}},
        {"a binned window",
         settingsOf(FrameType::Flat, 0.5, 2, CaptureWindow{3, 5, 42, 34}),
         "",
         true,
         true,
         "",
         {"window 3,5,42,34", "binning 2", "exposure 0.5"},
         {},
         {},
         {0.5, {3, 5, 42, 34}, 20, 15}},
        {"a window off the sensor",
         settingsOf(FrameType::Light, 1.0, 1, CaptureWindow{0, 1, 10, 10}),
         "",
         true,
         true,
         "the camera refused the window 0,1,10,10: it takes 1 <= X1 < X2 <= 768 and 1 <= Y1 < Y2 <= 512 (the sensor "
         "has 768 x 512 pixels)",
         {"window 0,1,10,10"}},
        {"a binning the camera refuses",
         settingsOf(FrameType::Light, 1.0, 5),
         "",
         true,
         true,
         "the camera refused the binning 5 (valid binnings: 1, 2 and 3)",
         {"window 1,1,768,512", "binning 5"}},
        {"a binning off the plug-in's list",
         settingsOf(FrameType::Light, 1.0, 4),
         "",
         true,
         true,
         "",
         {"window 1,1,768,512", "binning 4", "exposure 1"},
         {"the plug-in does not list the binning 4 as valid (it lists 1, 2 and 3); the camera took it"},
         {},
         {1.0, {1, 1, 768, 512}, 192, 128}},
        {"a bias is the shortest time",
         settingsOf(FrameType::Bias, 30.0),
         "",
         true,
         true,
         "",
         {"window 1,1,768,512", "binning 1", "exposure 0.001"},
         {},
         {},
         {0.001, {1, 1, 768, 512}, 768, 512}},
        {"a bias when no time was taken",
         settingsOf(FrameType::Bias),
         "",
         false,
         true,
         "the camera takes no exposure time tried, so no bias",
         {"window 1,1,768,512", "binning 1"}},
        {"a time too long",
         settingsOf(FrameType::Light, 60000.0),
         "",
         true,
         true,
         "the camera refused the exposure time 60000 s (it takes 0.001 to 50331.645 s)",
         {"window 1,1,768,512", "binning 1", "exposure 60000"}},
        {"a time refused when no time was taken",
         settingsOf(FrameType::Dark),
         "exposure",
         false,
         true,
         "the camera refused the exposure time 2 s",
         {"window 1,1,768,512", "binning 1", "exposure 2"}},
        {"a time that rounds below the shortest",
         settingsOf(FrameType::Light, 0.0004),
         "",
         true,
         true,
         "the exposure time 0.0004 s is shorter than the camera's shortest (it takes 0.001 to 50331.645 s)",
         {"window 1,1,768,512", "binning 1", "exposure 0.0004"}},
        {"a time that rounds up to the shortest",
         settingsOf(FrameType::Light, 0.0006),
         "",
         true,
         true,
         "",
         {"window 1,1,768,512", "binning 1", "exposure 0.0006"},
         {},
         {},
         {0.0006, {1, 1, 768, 512}, 768, 512}},
        {"a window smaller than a binned pixel",
         settingsOf(FrameType::Light, 1.0, 3, CaptureWindow{1, 1, 2, 2}),
         "",
         true,
         true,
         "the window 1,1,2,2 holds no whole pixel at binning 3",
         {"window 1,1,2,2", "binning 3", "exposure 1"}},
        {"a dark without a shutter",
         settingsOf(FrameType::Dark, 10.0),
         "",
         true,
         false,
         "",
         {"window 1,1,768,512", "binning 1", "exposure 10"},
         {},
         {"the camera has no shutter; cover it for the dark frames"},
         {10.0, {1, 1, 768, 512}, 768, 512}},
        {"a light without a shutter",
         settingsOf(FrameType::Light, 10.0),
         "",
         true,
         false,
         "",
         {"window 1,1,768,512", "binning 1", "exposure 10"},
         {},
         {},
         {10.0, {1, 1, 768, 512}, 768, 512}},
    };
    for (const Case& c : cases) {
        CameraProperties camera;
        camera.width = 768;
        camera.height = 512;
        camera.hasShutter = c.hasShutter;
        CameraLimits limits;
        if (c.knownTimes)
            limits.exposure = ExposureRange{1, 50331645};
        // The fake takes 4 too. Binning 4 is therefore taken with a note and 5 is refused, and
        // both texts name this list, not what the setter would take.
        limits.binnings = {1, 2, 3};
        // A new fake for each case, so the calls of one case do not run into the next.
        FakeCamera fake{c.refuses, {}};
        const StepCheck check = checkStep(fake.setters(), camera, limits, c.settings);
        EXPECT_EQ(check.refusal, c.refusal) << c.name;
        // Compares order as well as content: a setter asked too early, twice or after a refusal
        // fails here.
        EXPECT_EQ(fake.calls, c.calls) << c.name;
        // Notes and warnings are compared for refused steps too, where the cases expect none.
        EXPECT_EQ(check.notes, c.notes) << c.name;
        EXPECT_EQ(check.warnings, c.warnings) << c.name;
        if (!c.refusal.empty())
            continue;
        // Exact comparison of doubles is meant: the time must come through unrounded, and a bias
        // must be the same double as the literal 0.001.
        EXPECT_EQ(check.step.exposureSeconds, c.step.exposureSeconds) << c.name;
        // Compared as text, so that a failure prints the corners of both windows.
        EXPECT_EQ(windowText(check.step.window), windowText(c.step.window)) << c.name;
        EXPECT_EQ(check.step.width, c.step.width) << c.name;
        EXPECT_EQ(check.step.height, c.step.height) << c.name;
    }
}

TEST(CameraSteps, TheBinningAndTheTimeAreJudgedWithoutTheWindow)
{
    struct Case {
        const char* name;
        StepSettings settings;
        std::string refusal;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"both taken", settingsOf(FrameType::Light, 30.0, 2), "", {"binning 2", "exposure 30"}},
        // The window is the sensor's business: never asked here, whatever it is.
        {"a window off any sensor",
         settingsOf(FrameType::Light, 1.0, 1, CaptureWindow{0, 0, 99999, 99999}),
         "",
         {"binning 1", "exposure 1"}},
        {"a binning refused",
         settingsOf(FrameType::Light, 1.0, 7),
         "the camera refused the binning 7 (valid binnings: 1, 2 and 3)",
         {"binning 7"}},
        {"a time below zero",
         settingsOf(FrameType::Dark, -1.0),
         "the camera refused the exposure time -1 s (it takes 0.001 to 50331.645 s)",
         {"binning 1", "exposure -1"}},
        {"a time that rounds to nothing",
         settingsOf(FrameType::Light, 0.0004),
         "the exposure time 0.0004 s is shorter than the camera's shortest (it takes 0.001 to 50331.645 s)",
         {"binning 1", "exposure 0.0004"}},
        {"a bias", settingsOf(FrameType::Bias), "", {"binning 1", "exposure 0.001"}},
    };
    for (const Case& c : cases) {
        CameraLimits limits;
        limits.exposure = ExposureRange{1, 50331645};
        limits.binnings = {1, 2, 3};
        FakeCamera fake{"", {}};
        EXPECT_EQ(settingsRefusal(fake.setters(), limits, c.settings), c.refusal) << c.name;
        EXPECT_EQ(fake.calls, c.calls) << c.name;
    }
}
}   // namespace orvantelle
