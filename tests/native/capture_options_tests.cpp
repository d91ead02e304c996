// The capture host's command line and frame names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_options.h"

TEST(CaptureOptions, DefaultsWithoutArguments)
{
    const ParsedOptions p = parseCaptureOptions({});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->exposureSeconds, 2.0);
    EXPECT_EQ(p.options->binning, 1);
    EXPECT_FALSE(p.options->window);
    EXPECT_FALSE(p.options->dark);
    EXPECT_EQ(p.options->frames, 1);
    EXPECT_EQ(p.options->outputDir, ".");
    EXPECT_FALSE(p.options->abortAfterSeconds);
    EXPECT_TRUE(p.options->pluginPath.empty());
}

TEST(CaptureOptions, AcceptsLongShortAndInlineForms)
{
    const std::vector<std::string> args = {"--exposure", "0.5", "-b", "2", "--window=10,20,300,400",
                                           "-d", "--frames=3", "-o", "out dir", "--name", "m31_{n}",
                                           "--config", "--abort-after", "1.25", "--plugin", "x.dll",
                                           "--dump-raw"};
    const ParsedOptions p = parseCaptureOptions(args);
    ASSERT_TRUE(p.options) << p.error;
    const CaptureOptions& o = *p.options;
    EXPECT_EQ(o.exposureSeconds, 0.5);
    EXPECT_EQ(o.binning, 2);
    ASSERT_TRUE(o.window);
    EXPECT_EQ(o.window->x1, 10);
    EXPECT_EQ(o.window->y1, 20);
    EXPECT_EQ(o.window->x2, 300);
    EXPECT_EQ(o.window->y2, 400);
    EXPECT_TRUE(o.dark);
    EXPECT_EQ(o.frames, 3);
    EXPECT_EQ(o.outputDir, "out dir");
    EXPECT_EQ(o.namePattern, "m31_{n}");
    EXPECT_TRUE(o.showConfig);
    EXPECT_EQ(o.abortAfterSeconds, 1.25);
    EXPECT_EQ(o.pluginPath, "x.dll");
    EXPECT_TRUE(o.dumpRaw);
    EXPECT_FALSE(o.help);
}

TEST(CaptureOptions, PassesValuesOnlyTheCameraCanJudge)
{
    // The plug-in decides which exposure times, binnings and windows it takes: the command
    // line lets them through so that its refusal reaches the user.
    const ParsedOptions p = parseCaptureOptions({"--exposure", "-1", "--binning", "9", "--window", "0,0,5,5"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->exposureSeconds, -1.0);
    EXPECT_EQ(p.options->binning, 9);
    EXPECT_EQ(p.options->window->x1, 0);
}

TEST(CaptureOptions, RefusesMalformedCommandLines)
{
    struct Case {
        std::vector<std::string> args;
        const char* errorHas;
    };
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
        {{"--frames", "0"}, "for --frames"},
        {{"--abort-after", "0"}, "for --abort-after"},
        {{"--abort-after", "-2"}, "for --abort-after"},
        {{"--name", "a/b_{n}"}, "for --name"},
        {{"--name", "{frame}"}, "for --name"},
        {{"--output", ""}, "for --output"},
        {{"--dark=yes"}, "--dark takes no value"},
        {{"--expose", "2"}, "unknown option '--expose'"},
        {{"frame.fits"}, "unknown option 'frame.fits'"},
        {{"-x"}, "unknown option '-x'"},
    };
    for (const Case& c : cases) {
        const ParsedOptions p = parseCaptureOptions(c.args);
        EXPECT_FALSE(p.options) << c.args[0];
        EXPECT_NE(p.error.find(c.errorHas), std::string::npos) << c.args[0] << ": " << p.error;
    }
}

TEST(CaptureOptions, UsageListsTheOptionsButNotTheTestOnlyOne)
{
    const std::string usage = captureUsage("orvantelle-capture");
    for (const char* option : {"--exposure SECONDS", "--binning N", "--window X1,Y1,X2,Y2", "--dark",
                               "--frames N", "--output DIR", "--name PATTERN", "--config",
                               "--abort-after SECONDS", "--plugin PATH", "--help", "Exit status"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_EQ(usage.find("dump-raw"), std::string::npos);
    const ParsedOptions p = parseCaptureOptions({"-h"});
    ASSERT_TRUE(p.options);
    EXPECT_TRUE(p.options->help);
}

TEST(NamePattern, Expands)
{
    struct Case {
        const char* pattern;
        int32_t n;
        bool dark;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"{type}_{n:03}", 7, false, "light_007"},
        {"{type}_{n:03}", 7, true, "dark_007"},
        {"frame_{n:03}", 1234, false, "frame_1234"},   // more digits than the width
        {"m31-{n}", 12, false, "m31-12"},
        {"plain", 3, false, "plain"},
        {"{n:3}", 1, false, std::nullopt},             // width needs its leading zero
        {"{n:00}", 1, false, std::nullopt},
        {"{type", 1, false, std::nullopt},
        {"a}b", 1, false, std::nullopt},
        {"{date}", 1, false, std::nullopt},
        {"a:b", 1, false, std::nullopt},
        {"a\\b", 1, false, std::nullopt},
        {"frame.", 1, false, std::nullopt},            // Windows would drop the dot
        {"", 1, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandNamePattern(c.pattern, c.n, c.dark), c.want) << "pattern \"" << c.pattern << '"';
}
