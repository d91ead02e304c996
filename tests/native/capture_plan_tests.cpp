// Plans: a step a line, every line checked before the run.
#include <gtest/gtest.h>

#include <string>

#include "capture/plan/capture_plan.h"

namespace orvantelle {

namespace {

// Joins the errors with a line break after each one, the last included, so a plan without errors
// gives "". One comparison can then check the number, order and wording of the errors at once, and
// a failure prints them all. A test that expects one exact error has to add the "\n" itself.
std::string allErrors(const ParsedPlan& plan)
{
    std::string text;
    for (const std::string& e : plan.errors)
        text += e + "\n";
    return text;
}

}   // namespace

// One plan shows the whole grammar of a line: the type first, then a bare number for the seconds,
// xN for the count, binN, and KEY=VALUE settings. Every step begins as a copy of the defaults, and
// its line changes only what it names.
TEST(CapturePlan, ReadsTheFourFrameTypesWithTheirSettings)
{
    // These defaults stand for what the command line said. The observer is set by no line and must
    // reach the steps, while the binning of 2 is overridden by the light alone.
    StepSettings defaults;
    defaults.observation.observer = "A. Night";
    defaults.binning = 2;
    // Line ends of both kinds are mixed on purpose, and a comment line, an empty line, leading
    // blanks and a trailing comment are among the steps. None of these may produce a step or an
    // error.
    const ParsedPlan plan = parsePlan("# a night of M 42\r\n"
                                      "light 30 x10 bin1 window=1,1,768,512 object=\"M 42\" filter=L\r\n"
                                      "\r\n"
                                      "   dark 30 x10   # same time as the lights\n"
                                      "bias x20\n"
                                      "flat 2 x10 filter=L header=\"NOTE=dusk sky\"\n",
                                      defaults);
    ASSERT_EQ(allErrors(plan), "");
    ASSERT_EQ(plan.steps.size(), 4u);
    const StepSettings& light = plan.steps[0].settings;
    EXPECT_EQ(plan.steps[0].lineNumber, 2);
    EXPECT_EQ(light.type, FrameType::Light);
    EXPECT_EQ(light.exposureSeconds, 30.0);
    EXPECT_EQ(light.frames, 10);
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
    // The time stays empty instead of becoming 0, so a bias can be told from a frame with a time
    // given.
    EXPECT_FALSE(bias.exposureSeconds);
    EXPECT_EQ(bias.frames, 20);

    const StepSettings& flat = plan.steps[3].settings;
    EXPECT_EQ(flat.type, FrameType::Flat);
    EXPECT_EQ(flat.exposureSeconds, 2.0);
    // The quotes open in the middle of the word, after "header=". They hold "NOTE=dusk sky"
    // together across its blank and are not part of the value.
    ASSERT_EQ(flat.observation.cards.size(), 1u);
    EXPECT_EQ(flat.observation.cards[0].keyword, "NOTE");
    EXPECT_EQ(flat.observation.cards[0].value, "dusk sky");
}

// Every text is parsed with plain defaults and must produce the given fragment, which starts with
// the line number wherever one line is to blame.
TEST(CapturePlan, NamesTheFirstBadLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // The rows go from the frame type through the time, count and binning to the settings. A level
    // excuses only a flat from its exposure time, so "light x5 flat-adu=20000" still lacks one.
    // "header=DATE-OBS=x" is split at the first '=', which leaves "DATE-OBS=x" to be refused as a
    // card. A plan without any step is an error without a line number.
    const Case cases[] = {
        {"light 30\nlights 30\n", "plan line 2: 'lights' is not a frame type (light, dark, bias or flat)"},
        {"dark x10\n", "plan line 1: a dark needs its exposure time in seconds, as in 'dark 30 x10'"},
        {"\n\nflat\n", "plan line 3: a flat needs its exposure time"},
        {"bias 0.1 x5\n", "plan line 1: a bias takes no exposure time"},
        {"flat 2 x5 flat-adu=20000\n", "plan line 1: a flat to a level (flat-adu) takes no exposure time"},
        {"light x5 flat-adu=20000\n", "plan line 1: a light needs its exposure time"},
        {"flat x5 flat-adu=0\n", "plan line 1: bad value '0' for flat-adu (ADU): a median in ADU from 1 to 65535"},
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
        // A CR inside a line parts words as a blank does, and a quoted one stays for the setting.
        {"light 30 x2\nrep\reat 3\n", "plan line 2: 'rep' is not a frame type"},
        {"light 30 object=\"M\r42\"\n", "printable ASCII"},
        {"# nothing but comments\n\n", "the plan holds no step"},
        {"", "the plan holds no step"},
    };
    for (const Case& c : cases) {
        const ParsedPlan plan = parsePlan(c.text, {});
        EXPECT_NE(allErrors(plan).find(c.error), std::string::npos) << '"' << c.text << "\": " << allErrors(plan);
        // A good line does not survive beside a bad one: "light 30" in the first row is valid, yet
        // the list of steps is empty.
        EXPECT_TRUE(plan.steps.empty()) << '"' << c.text << "\": no step of a bad plan is taken";
    }
}

// A flat is levelled when it has a level and no exposure time of its own. The three lines show one
// that is, one with a time instead, and a light.
TEST(CapturePlan, AFlatToALevelTakesNoExposureTime)
{
    const ParsedPlan plan = parsePlan("flat x5 filter=L flat-adu=20000\nflat 1.5 filter=R\nlight 30\n", {});
    ASSERT_EQ(plan.steps.size(), 3u) << allErrors(plan);
    EXPECT_TRUE(plan.steps[0].settings.levelledFlat());
    EXPECT_EQ(plan.steps[0].settings.flatAdu, 20000.0);
    EXPECT_FALSE(plan.steps[0].settings.exposureSeconds);
    EXPECT_FALSE(plan.steps[1].settings.levelledFlat()) << "a setting of one line only";
    // From the command line: every flat without an exposure of its own, and no other frame.
    StepSettings defaults;
    // With 30000 as a default, "flat x5" needs no time because the level supplies it. The light
    // keeps its 30 seconds, and the inherited level neither turns it into a levelled flat nor
    // makes its line an error.
    defaults.flatAdu = 30000;
    const ParsedPlan inherited = parsePlan("flat x5\nlight 30\n", defaults);
    ASSERT_EQ(inherited.steps.size(), 2u) << allErrors(inherited);
    EXPECT_TRUE(inherited.steps[0].settings.levelledFlat());
    EXPECT_FALSE(inherited.steps[1].settings.levelledFlat());
}

// The first '#' is inside quotes and belongs to the name, the second is outside and starts the
// comment. Cutting the line at the first '#' before looking at quotes would leave the quote open
// and refuse the plan.
TEST(CapturePlan, KeepsHashesAndBlanksInsideQuotes)
{
    const ParsedPlan plan = parsePlan("light 1 object=\"NGC 2024 # Flame\" # the comment\n", {});
    ASSERT_EQ(allErrors(plan), "");
    EXPECT_EQ(plan.steps[0].settings.observation.object, "NGC 2024 # Flame");
}

// Some Windows editors put the three bytes EF BB BF before UTF-8 text. They are dropped at the
// start of the plan, since otherwise they would stick to the first word and make "light" an
// unknown frame type.
TEST(CapturePlan, SkipsAByteOrderMark)
{
    const ParsedPlan plan = parsePlan("\xEF\xBB\xBFlight 30 x2\r\ndark 30\r\n", {});
    ASSERT_EQ(allErrors(plan), "");
    ASSERT_EQ(plan.steps.size(), 2u);
    EXPECT_EQ(plan.steps[0].settings.type, FrameType::Light);
    EXPECT_EQ(plan.steps[0].settings.frames, 2);
    // Only at the start: elsewhere those bytes are no blank.
    EXPECT_EQ(allErrors(parsePlan("light 30\n\xEF\xBB\xBF"
                                  "dark 30\n",
                                  {})),
              "plan line 2: '\xEF\xBB\xBF"
              "dark' is not a frame type (light, dark, bias or flat)\n");
}

TEST(CapturePlan, ReportsEveryBadLineInOrder)
{
    const ParsedPlan plan = parsePlan("light 30 x2\n"
                                      "lights 30\n"
                                      "dark 30 gain=2\n"
                                      "# a comment\n"
                                      "flat 2\n"
                                      "bias 1\n",
                                      {});
    EXPECT_TRUE(plan.steps.empty());
    ASSERT_EQ(plan.errors.size(), 3u) << allErrors(plan);
    EXPECT_TRUE(plan.errors[0].starts_with("plan line 2: 'lights' is not a frame type")) << plan.errors[0];
    EXPECT_TRUE(plan.errors[1].starts_with("plan line 3: unknown setting 'gain'")) << plan.errors[1];
    EXPECT_TRUE(plan.errors[2].starts_with("plan line 6: a bias takes no exposure time")) << plan.errors[2];
}

// Within one line a repeated setting is refused even when both values are the same, as with
// object=M42. This is stricter than the command line, where a second "--header" of a keyword
// replaces the first. "bin2" and "binning=2" are two spellings of one setting, and cards are told
// apart by keyword, so GAIN and OFFSET may stand together.
TEST(CapturePlan, RefusesASettingGivenTwiceInALine)
{
    struct Case {
        const char* line;
        const char* error;   // empty: the line is good
    };
    const Case cases[] = {
        {"light 30 filter=L filter=R", "plan line 1: filter is given twice in the line"},
        {"light 30 object=M42 object=M42", "plan line 1: object is given twice in the line"},
        {"light 30 bin2 bin3", "plan line 1: the binning is given twice, as bin2 and bin3"},
        {"light 30 bin2 binning=2", "plan line 1: the binning is given twice, as bin2 and binning=2"},
        {"light 30 name=a_{n} name=b_{n}", "plan line 1: name is given twice in the line"},
        {"light 30 header=GAIN=1 header=GAIN=2", "plan line 1: the card GAIN is given twice in the line"},
        // Cards of their own keywords are several settings, as on the command line.
        {"light 30 header=GAIN=1 header=OFFSET=2", ""},
    };
    for (const Case& c : cases) {
        const ParsedPlan plan = parsePlan(c.line, {});
        // The whole text is compared, not a fragment, so a repeated setting must give exactly one
        // error. A row with an empty error expects no text at all, without the line break.
        EXPECT_EQ(allErrors(plan), *c.error ? std::string(c.error) + "\n" : std::string()) << c.line;
    }
}

// The repeat line is no step of its own: it sets a count for the whole plan, wherever it stands,
// and the steps are listed once and not multiplied.
TEST(CapturePlan, ARepeatLineTakesTheStepsAgain)
{
    struct Case {
        const char* text;
        int32_t repeat;
        std::size_t steps;
        const char* error;
    };
    // A malformed repeat line leaves the count at 1. A second one is refused and the count of the
    // first stays, as in the row with 2 and then 3. The last row shows that a repeat line alone
    // does not make a plan.
    const Case cases[] = {
        {"light 30 filter=L\nlight 30 filter=R\n", 1, 2, ""},
        {"repeat 3   # an LRGB cycle\nlight 30 filter=L\nlight 30 filter=R\n", 3, 2, ""},
        {"light 30\nrepeat 2\n", 2, 1, ""},   // anywhere in the plan
        {"repeat 0\nlight 30\n", 1, 0, "plan line 1: a repeat line is 'repeat N', N from 1\n"},
        {"repeat\nlight 30\n", 1, 0, "plan line 1: a repeat line is 'repeat N', N from 1\n"},
        {"repeat 2 x3\nlight 30\n", 1, 0, "plan line 1: a repeat line is 'repeat N', N from 1\n"},
        {"repeat 2\nlight 30\nrepeat 3\n", 2, 0, "plan line 3: a second repeat line (the first is line 1)\n"},
        {"repeat 2\n", 2, 0, "the plan holds no step\n"},
    };
    for (const Case& c : cases) {
        const ParsedPlan plan = parsePlan(c.text, {});
        EXPECT_EQ(allErrors(plan), c.error) << c.text;
        EXPECT_EQ(plan.repeat, c.repeat) << c.text;
        EXPECT_EQ(plan.steps.size(), c.steps) << c.text;
    }
}

// A name in a line replaces the default pattern for that step only, and it is checked by the same
// rule as "--name", so the bad width in "{n:3}" is reported with its line number.
TEST(CapturePlan, ANameInALineIsThatStepsPattern)
{
    StepSettings defaults;
    defaults.namePattern = "{type}_{n:03}";
    const ParsedPlan plan =
        parsePlan("light 30 name=M42_{filter}_{n:03} filter=L\ndark 30\nlight 1 name={n:3}\n", defaults);
    ASSERT_EQ(plan.errors.size(), 1u) << allErrors(plan);
    EXPECT_TRUE(plan.errors[0].starts_with("plan line 3: bad value '{n:3}' for name (PATTERN): the number's width"))
        << plan.errors[0];
    // The same first two lines are parsed again without the bad third one, because a plan with an
    // error yields no steps to look at.
    const ParsedPlan good = parsePlan("light 30 name=M42_{filter}_{n:03} filter=L\ndark 30\n", defaults);
    ASSERT_EQ(good.steps.size(), 2u);
    EXPECT_EQ(good.steps[0].settings.namePattern, "M42_{filter}_{n:03}");
    EXPECT_EQ(good.steps[1].settings.namePattern, "{type}_{n:03}") << "a step starts from the command line's";
}
}   // namespace orvantelle
