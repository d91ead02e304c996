// Plans: a step a line, every line checked before the run.
#include <gtest/gtest.h>

#include <string>

#include "capture/capture_plan.h"

// Parses whole plan texts with parsePlan and checks the steps or the one error that comes back.
// Each non-blank line becomes a step that begins as a copy of the defaults passed in; its words
// then set the type, the exposure time, the count, the binning and the KEY=VALUE settings. Nothing
// carries over from one line to the next, and a single bad line leaves no steps at all. Steps keep
// their line number in the text so that later messages can point at it.
TEST(CapturePlan, ReadsTheFourFrameTypesWithTheirSettings)
{
    StepSettings defaults;
    defaults.observation.observer = "A. Night";
    // A default that differs from the built-in binning of 1, so a step that takes the default can
    // be told from one that ignores it.
    defaults.binning = 2;
    const ParsedPlan plan = parsePlan("# a night of M 42\r\n"
                                      "light 30 x10 bin1 window=1,1,768,512 object=\"M 42\" filter=L\r\n"
                                      "\r\n"
                                      "   dark 30 x10   # same time as the lights\n"
                                      "bias x20\n"
                                      "flat 2 x10 filter=L header=\"NOTE=dusk sky\"\n",
                                      defaults);
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(plan.steps.size(), 4u);
    const StepSettings& light = plan.steps[0].settings;
    EXPECT_EQ(plan.steps[0].lineNumber, 2);
    EXPECT_EQ(light.type, FrameType::Light);
    EXPECT_EQ(light.exposureSeconds, 30.0);
    EXPECT_EQ(light.frames, 10);
    // bin1 on the line wins over the default of 2.
    EXPECT_EQ(light.binning, 1);
    ASSERT_TRUE(light.window);
    EXPECT_EQ(light.window->x2, 768);
    EXPECT_EQ(light.observation.object, "M 42");
    EXPECT_EQ(light.observation.filter, "L");
    EXPECT_EQ(light.observation.observer, "A. Night") << "what the command line says holds for every step";

    const StepSettings& dark = plan.steps[1].settings;
    EXPECT_EQ(plan.steps[1].lineNumber, 4);
    EXPECT_EQ(dark.type, FrameType::Dark);
    EXPECT_EQ(dark.exposureSeconds, 30.0);
    EXPECT_EQ(dark.binning, 2) << "a step starts from the command line, not from the step before";
    EXPECT_TRUE(dark.observation.object.empty());

    const StepSettings& bias = plan.steps[2].settings;
    EXPECT_EQ(bias.type, FrameType::Bias);
    // A bias line has no time, and the step must say so by leaving it unset.
    EXPECT_FALSE(bias.exposureSeconds);
    EXPECT_EQ(bias.frames, 20);

    const StepSettings& flat = plan.steps[3].settings;
    EXPECT_EQ(flat.type, FrameType::Flat);
    EXPECT_EQ(flat.exposureSeconds, 2.0);
    ASSERT_EQ(flat.observation.cards.size(), 1u);
    // The key header ends at the first '='; the rest, NOTE=dusk sky, is split again at its own
    // '='. The quotes only hold the blank together and are not kept.
    EXPECT_EQ(flat.observation.cards[0].keyword, "NOTE");
    EXPECT_EQ(flat.observation.cards[0].value, "dusk sky");
}

TEST(CapturePlan, NamesTheFirstBadLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"light 30\nlights 30\n", "plan line 2: 'lights' is not a frame type (light, dark, bias or flat)"},
        {"dark x10\n", "plan line 1: a dark needs its exposure time in seconds, as in 'dark 30 x10'"},
        {"\n\nflat\n", "plan line 3: a flat needs its exposure time"},
        {"bias 0.1 x5\n", "plan line 1: a bias takes no exposure time"},
        {"light 30 20\n", "plan line 1: two exposure times, 30 and 20"},
        {"light 30 x0\n", "plan line 1: bad frame count 'x0'"},
        {"light 30 x2 x3\n", "plan line 1: bad frame count 'x3'"},
        {"light 30 bin\n", "plan line 1: 'bin' is neither seconds, xN, binN nor KEY=VALUE"},
        {"light 30s\n", "plan line 1: '30s' is neither"},
        {"light -5\n", "plan line 1: '-5' is neither"},
        {"light 30 object=\"M 42\n", "plan line 1: a quote is not closed"},
        {"light 30 exposure=30\n", "plan line 1: unknown setting 'exposure'"},
        {"light 30 window=1,1,2\n", "plan line 1: bad value '1,1,2' for window (X1,Y1,X2,Y2)"},
        {"light 30 header=DATE-OBS=x\n",
         "plan line 1: bad value 'DATE-OBS=x' for header (KEY=VALUE): the capture "
         "host writes DATE-OBS itself"},
        {"light 30 filter=\n", "plan line 1: bad value '' for filter (NAME): the text is empty"},
        {"# nothing but comments\n\n", "the plan holds no step"},
        {"", "the plan holds no step"},
    };
    for (const Case& c : cases) {
        const ParsedPlan plan = parsePlan(c.text, {});
        // The table may hold just the beginning of a message, as the search accepts text after it.
        EXPECT_NE(plan.error.find(c.error), std::string::npos) << '"' << c.text << "\": " << plan.error;
        EXPECT_TRUE(plan.steps.empty()) << '"' << c.text << "\": no step of a bad plan is taken";
    }
}

TEST(CapturePlan, KeepsHashesAndBlanksInsideQuotes)
{
    // The first '#' stands between quotes and belongs to the name; the second comes after the
    // closing quote and starts the comment. Cutting the line at the first '#' would leave the
    // quote open.
    const ParsedPlan plan = parsePlan("light 1 object=\"NGC 2024 # Flame\" # the comment\n", {});
    ASSERT_EQ(plan.error, "");
    EXPECT_EQ(plan.steps[0].settings.observation.object, "NGC 2024 # Flame");
}
