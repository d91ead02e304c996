// The capture host's command line.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture/plan/capture_option_rules.h"
#include "capture/plan/capture_options.h"

namespace orvantelle {

// An empty argument list is a valid command line. These values are what a step starts from when
// nothing is said, so changing a default changes what every bare run does and has to be changed
// here too.
TEST(CaptureOptions, DefaultsWithoutArguments)
{
    const ParsedOptions p = parseCaptureOptions({});
    // The lines below dereference the options, so this check must stop the test when there are
    // none. The parser's own error text is streamed to tell why.
    ASSERT_TRUE(p.options) << p.error;
    const StepSettings& s = p.options->step;
    EXPECT_FALSE(s.exposureSeconds) << "the default is the session's to apply, not for a bias";
    EXPECT_EQ(s.type, FrameType::Light);
    EXPECT_EQ(s.binning, 1);
    EXPECT_FALSE(s.window);
    EXPECT_EQ(s.frames, 1);
    EXPECT_TRUE(s.observation.object.empty());
    EXPECT_TRUE(s.observation.cards.empty());
    EXPECT_EQ(p.options->outputDir, ".");
    EXPECT_EQ(s.namePattern, "{type}_{filter}_{exposure}_{n:03}");
    EXPECT_FALSE(p.options->repeat);
    EXPECT_EQ(p.options->delaySeconds, 0.0);
    EXPECT_TRUE(p.options->afterFrame.empty());
    EXPECT_FALSE(p.options->overwrite);
    EXPECT_FALSE(p.options->json);
    EXPECT_FALSE(p.options->abortAfterSeconds);
    EXPECT_TRUE(p.options->pluginPath.empty());
    EXPECT_TRUE(p.options->planPath.empty());
}

// A value may follow its option as the next argument or be joined to it with '=', and a few
// options have a one-letter name as well. All forms are mixed in one command line, so that a form
// taking one argument too many or too few shifts everything after it and shows up in the fields
// below.
TEST(CaptureOptions, AcceptsLongShortAndInlineForms)
{
    // Flags stand directly before options with values, as "-d" before "--frames=3": a flag must
    // not consume its neighbour. Values with blanks, such as "out dir", are single elements
    // already, so the parser has no quoting to undo. In "--before-step=wheel.cmd
    // %ORVANTELLE_FILTER%" all that follows the '=' is the value, blank included.
    const std::vector<std::string> args = {"--exposure",
                                           "0.5",
                                           "-b",
                                           "2",
                                           "--window=10,20,300,400",
                                           "-d",
                                           "--frames=3",
                                           "-o",
                                           "out dir",
                                           "--name",
                                           "m31_{n}",
                                           "--config",
                                           "--abort-after",
                                           "1.25",
                                           "--plugin",
                                           "x.dll",
                                           "--dump-raw",
                                           "--overwrite",
                                           "--json",
                                           "--repeat",
                                           "4",
                                           "--delay",
                                           "2.5",
                                           "--after-frame",
                                           "echo %ORVANTELLE_FITS%",
                                           "--after-frame-stops",
                                           "--before-frame",
                                           "dither.cmd",
                                           "--before-step=wheel.cmd %ORVANTELLE_FILTER%",
                                           "--before-step-stops",
                                           "--version"};
    const ParsedOptions p = parseCaptureOptions(args);
    ASSERT_TRUE(p.options) << p.error;
    const CaptureOptions& o = *p.options;
    EXPECT_EQ(o.step.exposureSeconds, 0.5);
    EXPECT_EQ(o.step.binning, 2);
    // The window is optional and stays empty unless asked for, so its presence is asserted before
    // the four corners are read through it.
    ASSERT_TRUE(o.step.window);
    EXPECT_EQ(o.step.window->x1, 10);
    EXPECT_EQ(o.step.window->y1, 20);
    EXPECT_EQ(o.step.window->x2, 300);
    EXPECT_EQ(o.step.window->y2, 400);
    // The short "-d" gives the same frame type as "--dark" and "--type dark".
    EXPECT_EQ(o.step.type, FrameType::Dark);
    EXPECT_EQ(o.step.frames, 3);
    EXPECT_EQ(o.outputDir, "out dir");
    EXPECT_EQ(o.step.namePattern, "m31_{n}");
    EXPECT_EQ(o.repeat, 4);
    EXPECT_EQ(o.delaySeconds, 2.5);
    // The %...% part comes through exactly as typed: parsing does not expand variables in a hook
    // command.
    EXPECT_EQ(o.afterFrame, "echo %ORVANTELLE_FITS%");
    EXPECT_TRUE(o.afterFrameStops);
    EXPECT_EQ(o.beforeFrame, "dither.cmd");
    // Of the three hooks only the one before a frame was given without its "-stops" flag. It must
    // stay false although both neighbours are true, which shows that each flag belongs to its own
    // command.
    EXPECT_FALSE(o.beforeFrameStops);
    EXPECT_EQ(o.beforeStep, "wheel.cmd %ORVANTELLE_FILTER%");
    EXPECT_TRUE(o.beforeStepStops);
    // "--version" and "--config" only set flags here. They do not end the parsing, and the other
    // options of the same command line are still filled in.
    EXPECT_TRUE(o.version);
    EXPECT_TRUE(o.showConfig);
    EXPECT_EQ(o.abortAfterSeconds, 1.25);
    EXPECT_EQ(o.pluginPath, "x.dll");
    EXPECT_TRUE(o.dumpRaw);
    EXPECT_TRUE(o.overwrite);
    EXPECT_TRUE(o.json);
    EXPECT_FALSE(o.help);
}

// The type can come from "--type", its short "-t" or the shorthand "--dark", and all of them write
// the same field. In the last row "--dark" sets Dark first and "--type flat" then overwrites it,
// so the result is Flat and not a refusal of two types.
TEST(CaptureOptions, TakesEachFrameType)
{
    struct Case {
        std::vector<std::string> args;
        FrameType want;
    };
    const Case cases[] = {
        {{"--type", "light"}, FrameType::Light},
        {{"--type", "dark"}, FrameType::Dark},
        {{"--type=bias"}, FrameType::Bias},
        {{"-t", "flat"}, FrameType::Flat},
        {{"--dark"}, FrameType::Dark},
        {{"--dark", "--type", "flat"}, FrameType::Flat},   // the later option wins
    };
    for (const Case& c : cases) {
        const ParsedOptions p = parseCaptureOptions(c.args);
        // The last argument names the row in the failure text. It is the type itself, or the
        // option that carries it, in every row.
        ASSERT_TRUE(p.options) << c.args.back() << ": " << p.error;
        EXPECT_EQ(p.options->step.type, c.want) << c.args.back();
    }
}

// These options end up in the step's observation. Numbers are stored as doubles, angles in degrees
// whichever way they were written, and free cards in a list that keeps the order of their first
// appearance.
TEST(CaptureOptions, FillsTheHeaderSettings)
{
    // "-2.35" and "-05:23:28" begin with a minus sign but are values: the argument after an option
    // that needs a value is taken as that value, not read as another option. "OBSNOTE=thin clouds"
    // keeps the blank in its value.
    const ParsedOptions p = parseCaptureOptions({"--object",       "M 42",
                                                 "--observer",     "A. Night",
                                                 "--telescope",    "C8",
                                                 "--filter",       "Ha",
                                                 "--focal-length", "2032",
                                                 "--aperture",     "203.2",
                                                 "--site-lat",     "48:51:24",
                                                 "--site-long",    "-2.35",
                                                 "--site-elev",    "35",
                                                 "--ra",           "05:35:17.3",
                                                 "--dec",          "-05:23:28",
                                                 "--header",       "GAIN=120",
                                                 "--header",       "OBSNOTE=thin clouds",
                                                 "--header",       "GAIN=139",
                                                 "--header",       "HISTORY=flat from dusk"});
    ASSERT_TRUE(p.options) << p.error;
    const Observation& o = p.options->step.observation;
    EXPECT_EQ(o.object, "M 42");
    EXPECT_EQ(o.observer, "A. Night");
    EXPECT_EQ(o.telescope, "C8");
    EXPECT_EQ(o.filter, "Ha");
    EXPECT_EQ(o.focalLengthMm, 2032.0);
    EXPECT_EQ(o.apertureMm, 203.2);
    ASSERT_TRUE(o.siteLatitude);
    // Degrees, minutes and seconds add up as 48 + 0.85 + 0.006667 = 48.856667. The sum is compared
    // with a tolerance because the parser may round in a different order than this expression
    // does.
    EXPECT_NEAR(*o.siteLatitude, 48.0 + 51.0 / 60 + 24.0 / 3600, 1e-12);
    EXPECT_EQ(o.siteLongitude, -2.35);
    EXPECT_EQ(o.siteElevation, 35.0);
    ASSERT_TRUE(o.rightAscension);
    // A right ascension written with colons is in hours, and an hour is 15 degrees: 05:35:17.3 is
    // 5.588139 hours, stored as 83.822083 degrees. Without the factor the value would still lie in
    // the valid range and pass unnoticed.
    EXPECT_NEAR(*o.rightAscension, 15.0 * (5.0 + 35.0 / 60 + 17.3 / 3600), 1e-12);
    ASSERT_TRUE(o.declination);
    // The minus sign holds for the whole angle, minutes and seconds included: -05:23:28 is
    // -5.391111. Applying it to the degrees alone would give -4.608889.
    EXPECT_NEAR(*o.declination, -(5.0 + 23.0 / 60 + 28.0 / 3600), 1e-12);
    // Four "--header" options leave three cards, because GAIN came twice. "GAIN=139" takes over
    // the place of "GAIN=120" at index 0 instead of being added after OBSNOTE.
    ASSERT_EQ(o.cards.size(), 3u);
    EXPECT_EQ(o.cards[0].keyword, "GAIN");
    EXPECT_EQ(o.cards[0].value, "139") << "a second value of a keyword replaces the first, in its place";
    EXPECT_EQ(o.cards[1].keyword, "OBSNOTE");
    EXPECT_EQ(o.cards[2].keyword, "HISTORY");
}

// Only the form is checked for these three options. An exposure of -1 is a well-formed number, 9 a
// whole number and "0,0,5,5" four whole numbers, so all of them reach the step unchanged.
TEST(CaptureOptions, PassesValuesOnlyTheCameraCanJudge)
{
    // The plug-in decides which exposure times, binnings and windows it takes: the command
    // line lets them through so that its refusal reaches the user.
    const ParsedOptions p = parseCaptureOptions({"--exposure", "-1", "--binning", "9", "--window", "0,0,5,5"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->step.exposureSeconds, -1.0);
    EXPECT_EQ(p.options->step.binning, 9);
    EXPECT_EQ(p.options->step.window->x1, 0);
}

// A refused command line yields no options and one error text. The error must contain the given
// fragment, so a row may pin a whole sentence or only the part that matters, and wording outside
// the fragment can change without touching the table.
TEST(CaptureOptions, RefusesMalformedCommandLines)
{
    struct Case {
        std::vector<std::string> args;
        const char* errorHas;
    };
    // Three kinds of refusal share this table: a value that is bad by itself, an option that lacks
    // its partner, and options that exclude each other. The last kind must not depend on the
    // order, so "--plan" stands before "--exposure" in one row and after "--frames" in another. A
    // "-stops" flag is satisfied only by its own command: "--before-step-stops" is refused beside
    // "--before-frame". Several values sit just past a limit: 69 characters against 68, 91 degrees
    // of latitude, 24:00:00, and 60 minutes in 45:60:00.
    const Case cases[] = {
        {{"--exposure"}, "--exposure needs a value"},
        {{"--exposure", "2s"}, "bad value '2s' for --exposure"},
        {{"--exposure", "nan"}, "bad value 'nan'"},
        {{"--exposure", "inf"}, "bad value 'inf'"},
        {{"--binning", "1.5"}, "bad value '1.5' for --binning"},
        {{"--binning", "99999999999"}, "bad value"},
        {{"--window", "1,2,3"}, "for --window"},
        {{"--window", "1,2,3,4,5"}, "for --window"},
        {{"--window", "1,,3,4"}, "for --window"},
        {{"--frames", "0"}, "bad value '0' for --frames (N): a whole number from 1"},
        {{"--abort-after", "0"}, "for --abort-after"},
        {{"--abort-after", "-2"}, "for --abort-after"},
        {{"--name", "a/b_{n}"}, "for --name (PATTERN): a Windows file name cannot hold '/'"},
        // The refusal names the token and the good ones.
        {{"--name", "{frame}"},
         "bad value '{frame}' for --name (PATTERN): unknown token {frame} (the tokens are {type}, {filter}, "
         "{object}, {exposure}, {bin}, {date}, {time}, {n} and {n:03})"},
        {{"--name", "{filter}_{n:3}"}, "the number's width {n:3} is written {n:01} to {n:09}"},
        {{"--repeat", "0"}, "bad value '0' for --repeat (N): a whole number from 1"},
        {{"--delay", "-1"}, "bad value '-1' for --delay (SECONDS)"},
        {{"--after-frame", ""}, "for --after-frame (COMMAND): the command is empty"},
        {{"--after-frame-stops"}, "--after-frame-stops goes with --after-frame COMMAND"},
        {{"--before-frame", ""}, "for --before-frame (COMMAND): the command is empty"},
        {{"--resume", "--overwrite"}, "--resume does not go with --overwrite"},
        {{"--flat-adu", "0"}, "bad value '0' for --flat-adu (ADU): a median in ADU from 1 to 65535"},
        {{"--flat-adu", "70000", "--type", "flat"}, "for --flat-adu (ADU): a median in ADU from 1 to 65535"},
        {{"--flat-adu", "20000"}, "--flat-adu goes with --type flat"},
        {{"--type", "flat", "--flat-adu", "20000", "--exposure", "2"},
         "a flat to a level (flat-adu) takes no exposure time: its test exposures find it"},
        {{"--resume=yes"}, "--resume takes no value"},
        {{"--before-step", ""}, "for --before-step (COMMAND): the command is empty"},
        {{"--before-frame-stops", "--after-frame", "x"}, "--before-frame-stops goes with --before-frame COMMAND"},
        {{"--before-step-stops", "--before-frame", "x"}, "--before-step-stops goes with --before-step COMMAND"},
        {{"--output", ""}, "for --output"},
        {{"--dark=yes"}, "--dark takes no value"},
        {{"--expose", "2"}, "unknown option '--expose'"},
        {{"frame.fits"}, "unknown option 'frame.fits'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--type", "flats"}, "bad value 'flats' for --type (TYPE): light, dark, bias or flat"},
        {{"--type", "bias", "--exposure", "1"}, "a bias takes no exposure time"},
        {{"--plan", "p.txt", "--exposure", "1"}, "--exposure does not go with --plan"},
        {{"--frames", "2", "--plan", "p.txt"}, "--frames does not go with --plan"},
        {{"--dark", "--plan", "p.txt"}, "--dark does not go with --plan"},
        {{"--object", ""}, "for --object (NAME): the text is empty"},
        {{"--object", "M\t42"}, "printable ASCII"},
        {{"--object", "\xC9toile"}, "printable ASCII"},   // an accented letter in the ANSI code page
        {{"--filter", std::string(69, 'L')}, "at most 68 characters"},
        {{"--focal-length", "0"}, "for --focal-length"},
        {{"--aperture", "-80"}, "for --aperture"},
        {{"--site-lat", "91"}, "for --site-lat"},
        {{"--site-long", "181"}, "for --site-long"},
        {{"--site-lat", "45:60:00"}, "for --site-lat"},
        {{"--site-elev", "high"}, "for --site-elev"},
        {{"--ra", "24:00:00"}, "for --ra"},
        {{"--ra", "-1"}, "for --ra"},
        {{"--dec", "-90.5"}, "for --dec"},
        {{"--header", "GAIN"}, "KEY=VALUE"},
        {{"--header", "gain=1"}, "A-Z, 0-9"},
        {{"--header", "VERYLONGKEY=1"}, "1 to 8 characters"},
        {{"--header", "DATE-OBS=2024-01-01"}, "writes DATE-OBS itself"},
        {{"--header", "NAXIS3=1"}, "writes NAXIS3 itself"},
        {{"--header", "OBJECT=M 42"}, "OBJECT comes from --object"},
        {{"--header", "FILTER=L"}, "comes from --filter"},
        {{"--header", "GAIN="}, "the value is empty"},
    };
    for (const Case& c : cases) {
        const ParsedOptions p = parseCaptureOptions(c.args);
        // Most rows begin with the option under test, so the first argument is enough to find a
        // failing row.
        EXPECT_FALSE(p.options) << c.args[0];
        EXPECT_NE(p.error.find(c.errorHas), std::string::npos) << c.args[0] << ": " << p.error;
    }
}

// The fragments hold the option together with its placeholder, such as "--frames N", so that
// renaming either one in the help is noticed. The two headings are searched with their line
// breaks, which makes sure that they stand on lines of their own.
TEST(CaptureOptions, UsageListsTheOptionsButNotTheTestOnlyOne)
{
    const std::string usage = captureUsage("orvantelle-capture");
    for (const char* option : {"--exposure SECONDS",
                               "--binning N",
                               "--window X1,Y1,X2,Y2",
                               "--dark",
                               "--type TYPE",
                               "--frames N",
                               "--output DIR",
                               "--name PATTERN",
                               "--config",
                               "--plan FILE",
                               "--overwrite",
                               "--json",
                               "--object NAME",
                               "--observer NAME",
                               "--telescope NAME",
                               "--filter NAME",
                               "--focal-length MM",
                               "--aperture MM",
                               "--site-lat ANGLE",
                               "--site-long ANGLE",
                               "--site-elev METRES",
                               "--ra ANGLE",
                               "--dec ANGLE",
                               "--header KEY=VALUE",
                               "--abort-after SECONDS",
                               "--plugin PATH",
                               "--help",
                               "--help-plan",
                               "--before-frame COMMAND",
                               "--resume",
                               "--start-at TIME",
                               "--flat-adu ADU",
                               "without {n} for more than one frame gets _{n:03}",
                               "\nHeader:\n",
                               "\nCommands around the frames (hooks):\n"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // "--dump-raw" is accepted by the parser, as an earlier test shows, but must not be
    // advertised. It is searched without its dashes so that a mention in running text counts as
    // well.
    EXPECT_EQ(usage.find("dump-raw"), std::string::npos);
    // The help on plans is a separate text. It also carries the exit statuses, which scripts
    // around the capture host depend on, so the wording of two of them is pinned here.
    const std::string plan = capturePlanHelp();
    for (const char* part : {"Exit status", "8 interrupted", "9 a command before or after a frame", "bias x20",
                             "flat-adu=20000", "--resume"})
        EXPECT_NE(plan.find(part), std::string::npos) << part;
    // Asking for help is a successful parse with a flag set, not an error.
    const ParsedOptions p = parseCaptureOptions({"-h"});
    ASSERT_TRUE(p.options);
    EXPECT_TRUE(p.options->help);
}

// The option rules and the groups of the help are two separate lists that must agree. The groups
// are counted into a map, each rule then takes its own name out, and whatever remains is a name
// without a rule. A new option with a help text therefore has to be added to exactly one group.
TEST(CaptureOptions, TheHelpListsEveryOptionOnceInItsGroupWithin79Columns)
{
    std::map<std::string, int> listed;
    for (const UsageGroup& group : captureUsageGroups())
        for (std::string_view name : group.options)
            ++listed[std::string(name)];
    for (const OptionRule& rule : captureOptionRules()) {
        // A rule without a help text is an option kept out of the help, so no entry in a group is
        // demanded for it.
        if (rule.help != nullptr) {
            // Indexing the map adds a count of 0 for a name that no group holds. A forgotten
            // option therefore fails as 0 against 1, and one listed in two groups as 2 against 1.
            EXPECT_EQ(listed[rule.longName], 1) << "--" << rule.longName << " in one group of the help";
        }
        // The name goes whether or not the rule has a help text. Otherwise the zero just added by
        // the lookup, or a name already checked, would be left over and fail the final test for an
        // empty map.
        listed.erase(rule.longName);
    }
    // The streamed text is evaluated only when the check fails, that is when the map has an entry.
    // That is why reading its first element here does not touch an empty map.
    EXPECT_TRUE(listed.empty()) << "a group names an option there is none of: " << listed.begin()->first;
    for (const std::string& text : {captureUsage("orvantelle-capture"), capturePlanHelp()}) {
        std::istringstream lines(text);
        // getline drops the line break, so the length counts the visible characters alone: a line
        // of 79 passes and one of 80 fails.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 79u) << line;
    }
}

// applyPlanSetting changes the step it is given and returns an empty string on success, or the
// reason for a refusal. The three settings go into the same step one after another, so each must
// leave the earlier ones alone.
TEST(PlanSetting, TakesTheStepOptionsByTheirLongNamesOnly)
{
    StepSettings step;
    EXPECT_EQ(applyPlanSetting(step, "filter", "OIII"), "");
    EXPECT_EQ(step.observation.filter, "OIII");
    EXPECT_EQ(applyPlanSetting(step, "binning", "3"), "");
    EXPECT_EQ(step.binning, 3);
    // The value of this setting holds a '=' of its own: the key is "header" and "AIRMASS=1.3" goes
    // on whole, to be split into keyword and value by the card's own rule.
    EXPECT_EQ(applyPlanSetting(step, "header", "AIRMASS=1.3"), "");
    ASSERT_EQ(step.observation.cards.size(), 1u);

    struct Case {
        const char* key;
        const char* value;
        const char* errorHas;
    };
    // The first four keys are real options that a plan line does not take as a setting, and they
    // are refused like an unknown word. The last two are settings with bad values. Their text
    // names "window" and "dec" without the dashes of the command line, since the user wrote none.
    const Case refused[] = {
        {"exposure", "30", "unknown setting 'exposure'"},   // a plan line gives it as a bare number
        {"frames", "3", "unknown setting 'frames'"},
        {"output", "x", "unknown setting 'output'"},   // a run's option, not a step's
        {"b", "2", "unknown setting 'b'"},             // no short names in a plan
        {"window", "1,2", "bad value '1,2' for window (X1,Y1,X2,Y2)"},
        {"dec", "north", "bad value 'north' for dec (ANGLE)"},
    };
    for (const Case& c : refused) {
        StepSettings s;
        const std::string error = applyPlanSetting(s, c.key, c.value);
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.key << ": " << error;
    }
    // Only the start of the list is pinned. Its order puts binning, window and object first, and
    // settings added further along do not disturb this check.
    EXPECT_NE(applyPlanSetting(step, "nonsense", "1").find("a plan line takes binning, window, object"),
              std::string::npos)
        << "the refusal lists what is taken";
}
}   // namespace orvantelle
