// The file names of a run's frames.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capture/plan/frame_names.h"

namespace orvantelle {

// Checks how the frames of a run get their file names, mostly with tables of cases that a loop
// runs through, each failure message showing the case it came from. A pattern goes through
// parseNamePattern, and the result goes with a frame's FrameNameValues to FrameNamer::next, which
// gives the name, its number and what was replaced in it. A second route, runNamePattern and then
// frameNames, names a whole plan of steps from their types and counts alone. A FrameNamer keeps
// its counts from call to call, so a test that needs a fresh count builds a new one. Folders are
// plain lists of names handed in by the test.
TEST(FrameNames, CountsTheFramesOfANameAlreadyInTheFolder)
{
    // 001 is here as .fits and as .png but has to count once. 004 ends in .part, x is no number
    // and 001_b goes on after its digits, so none of them may raise the count of the L name above
    // 3.
    const std::vector<std::string> files = {
        "light_L_30s_001.fits", "light_L_30s_001.png",    "LIGHT_l_30s_002.FITS",  "light_L_30s_004.fits.part",
        "light_L_30s_x.fits",   "light_L_30s_0003.fits",  "light_L_30s_1000.fits", "light_R_30s_005.fits",
        "light_L_30s_006.png",  "light_L_30s_001_b.fits", "flat_master.fits",      "dark_master.png",
    };
    struct Case {
        const char* what;
        // The first list holds the texts around the numbers, the second the width of each number.
        // One number therefore has two texts and one width, while a name without number has a
        // single text and no width.
        NameStem stem;
        int32_t want;
    };
    const Case cases[] = {
        // 001, 002 (case aside) and 1000 are its names; 0003 is not (003 would be), nor a
        // preview alone, a temporary file, or a longer name.
        {"a numbered name", {{"light_L_30s_", ""}, {3}, ""}, 3},
        {"another filter", {{"light_R_30s_", ""}, {3}, ""}, 1},
        {"a name of none", {{"light_B_30s_", ""}, {3}, ""}, 0},
        {"a name without number", {{"flat_master"}, {}, ""}, 1},
        {"a preview alone is no frame", {{"dark_master"}, {}, ""}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(framesOfStem(files, c.stem), c.want) << c.what;
}

// A pattern that is refused gives std::nullopt, never a name filled in halfway. The texts that
// explain such refusals come from parseNamePattern and are checked in a test of their own.
TEST(NamePattern, Expands)
{
    struct Case {
        const char* pattern;
        int32_t n;
        FrameType type;
        std::optional<std::string> want;
    };
    // The words for the four types end up in file names, and numbers are counted per name: another
    // word for a type would start a new count beside the frames a folder already holds.
    const Case cases[] = {
        {"{type}_{n:03}", 7, FrameType::Light, "light_007"},
        {"{type}_{n:03}", 7, FrameType::Dark, "dark_007"},
        {"{type}_{n:03}", 7, FrameType::Bias, "bias_007"},
        {"{type}_{n:03}", 7, FrameType::Flat, "flat_007"},
        {"frame_{n:03}", 1234, FrameType::Light, "frame_1234"},   // more digits than the width
        {"m31-{n}", 12, FrameType::Light, "m31-12"},
        {"plain", 3, FrameType::Light, "plain"},
        {"{n:3}", 1, FrameType::Light, std::nullopt},   // width needs its leading zero
        {"{n:00}", 1, FrameType::Light, std::nullopt},
        {"{type", 1, FrameType::Light, std::nullopt},
        {"a}b", 1, FrameType::Light, std::nullopt},
        {"{dates}", 1, FrameType::Light, std::nullopt},
        {"a:b", 1, FrameType::Light, std::nullopt},
        {"a\\b", 1, FrameType::Light, std::nullopt},
        {"frame.", 1, FrameType::Light, std::nullopt},   // Windows would drop the dot
        {"", 1, FrameType::Light, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandNamePattern(c.pattern, c.n, c.type), c.want) << "pattern \"" << c.pattern << '"';
}

// runNamePattern appends _{n:03} only if the run has more than one frame and the pattern has no
// number yet. M42 stays as it is for one frame and becomes M42_{n:03} for three; M42_{n} and
// {n:05}-{type} are left alone, whatever the width or place of their number.
TEST(NamePattern, GetsANumberWhenItWouldNameSeveralFramesAlike)
{
    struct Case {
        const char* pattern;
        int64_t frames;
        const char* want;
    };
    const Case cases[] = {
        {"M42", 1, "M42"},
        {"M42", 3, "M42_{n:03}"},
        {"M42_{n}", 3, "M42_{n}"},
        {"{n:05}-{type}", 2, "{n:05}-{type}"},
        {"{type}", 2, "{type}_{n:03}"},   // a plan of one light and one dark would still do
    };
    for (const Case& c : cases)
        EXPECT_EQ(runNamePattern(c.pattern, c.frames), c.want) << c.pattern << ", " << c.frames << " frames";
}

// frameNames returns one list of names for each step, in the order of the plan. Frames share a
// count when their names are the same apart from the number, whichever step they belong to.
TEST(FrameNames, CountFramesThatShareTheRestOfTheirName)
{
    // The light steps are split by a dark one, to show that a count is kept across other steps and
    // does not restart with each step.
    const std::vector<StepFrames> plan = {
        {FrameType::Light, 2}, {FrameType::Dark, 2}, {FrameType::Light, 1}, {FrameType::Bias, 1}};
    // With the type in the pattern each type has its own count: the first light step takes 001 and
    // 002, the darks start at 001 again, and the second light step goes on at 003.
    const auto byType = frameNames("{type}_{n:03}", plan);
    ASSERT_TRUE(byType);
    const std::vector<std::vector<std::string>> want = {
        {"light_001", "light_002"}, {"dark_001", "dark_002"}, {"light_003"}, {"bias_001"}};
    EXPECT_EQ(*byType, want);

    // Without the type the rest of the name, M42_, is the same in all four steps, so a single
    // count runs through the plan from 1 to 2 + 2 + 1 + 1 = 6.
    const auto oneCount = frameNames("M42_{n}", plan);
    ASSERT_TRUE(oneCount);
    const std::vector<std::vector<std::string>> shared = {{"M42_1", "M42_2"}, {"M42_3", "M42_4"}, {"M42_5"}, {"M42_6"}};
    EXPECT_EQ(*oneCount, shared);
    // A '/' cannot stand in a file name, so the whole plan gets no names.
    EXPECT_FALSE(frameNames("bad/{n}", plan));
}

// Whatever the steps and whatever pattern the user gives, a run never names two frames alike.
TEST(FrameNames, NeverNameTwoFramesOfARunAlike)
{
    // "x", "{type}" and "night-{type}" have no number and depend on runNamePattern to add one. The
    // others carry their number alone, in front, behind the type, or twice.
    const char* patterns[] = {"{type}_{n:03}", "x", "{n}", "{type}", "a{n}b{n:02}", "{n:02}{type}", "night-{type}"};
    // A fixed seed and a generator written out here give the same plans in each run and with any
    // standard library, so a failing trial can be repeated. The failure message below spells the
    // seed out as text: change both together.
    uint64_t state = 20240305;
    auto next = [&](uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so the high 31 bits are
        // used. The result lies between 0 and bound - 1, and bound must not be 0.
        return (state >> 33) % bound;
    };
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<StepFrames> steps;
        int64_t total = 0;
        // The initialiser is evaluated once, so a trial draws its number of steps, 1 to 5, a
        // single time and then counts down.
        for (uint64_t s = next(5) + 1; s > 0; --s) {
            // The braces fix the order of the two draws, type first and count second, which keeps
            // the sequence the same with each compiler. The + 1 gives 1 to 12 frames, so no step
            // is empty.
            steps.push_back({static_cast<FrameType>(next(4)), static_cast<int32_t>(next(12) + 1)});
            // runNamePattern decides from this total whether a number is needed, so it has to be
            // the sum over all steps, at most 5 * 12 = 60.
            total += steps.back().count;
        }
        for (const char* pattern : patterns) {
            const auto names = frameNames(runNamePattern(pattern, total), steps);
            ASSERT_TRUE(names) << pattern;
            // One set for all steps of the run: it also finds a name that two different steps
            // share, which a check within each step would miss. insert reports false in second for
            // a name already there.
            std::set<std::string> seen;
            for (const auto& step : *names)
                for (const std::string& name : step)
                    EXPECT_TRUE(seen.insert(name).second)
                        << "seed 20240305, trial " << trial << ": \"" << pattern << "\" names two frames " << name;
        }
    }
}

namespace {

// The frame that the tests start from, with a value for every token. A test changes only the
// fields it is about, so a changed value here shifts the expected names of many cases.
FrameNameValues lightValues()
{
    FrameNameValues v;
    v.type = FrameType::Light;
    v.filter = "L";
    // The blank inside the object stays in the name; only one at the end of a name is replaced.
    v.object = "M 42";
    v.exposureSeconds = 30.0;
    v.binning = 2;
    // An evening hour, so {date} gives the calendar day itself. {time} writes 21:07:09 as 210709,
    // since a file name cannot hold ':'.
    v.start = {2024, 3, 5, 21, 7, 9};
    return v;
}

}   // namespace

// Every token with its value and without it, the separator an empty one takes along, and the
// characters a Windows file name cannot hold.
TEST(NamePattern, TokensAsAFrameSaysThem)
{
    struct Case {
        const char* what;
        const char* pattern;
        // A plain function pointer: the lambdas in the table convert to it only as long as they
        // capture nothing.
        void (*change)(FrameNameValues&);
        const char* want;       // null: no name
        const char* replaced;   // what the name says was replaced
    };
    const auto none = [](FrameNameValues&) {};
    const Case cases[] = {
        {"every token", "{type}_{filter}_{object}_{exposure}_{bin}_{date}_{time}_{n:03}", none,
         "light_L_M 42_30s_2x2_2024-03-05_210709_001", ""},
        {"the default", kDefaultNamePattern, none, "light_L_30s_001", ""},
        {"a dark has no filter", kDefaultNamePattern,
         [](FrameNameValues& v) {
             // The empty filter takes one of the two separators around it along: the name is
             // dark_30s_001, not dark__30s_001.
             v.type = FrameType::Dark;
             v.filter.clear();
         },
         "dark_30s_001", ""},
        {"a bias has neither filter nor exposure", kDefaultNamePattern,
         [](FrameNameValues& v) {
             v.type = FrameType::Bias;
             v.filter.clear();
             // A missing exposure is an optional without a value, not 0 seconds. Filter and
             // exposure are both gone here, and each takes one separator with it, which leaves
             // bias_001.
             v.exposureSeconds.reset();
         },
         "bias_001", ""},
        {"a fraction of a second", "{exposure}", [](FrameNameValues& v) { v.exposureSeconds = 0.5; }, "0.5s", ""},
        {"an empty token first takes the separator after it", "{filter}-{type}",
         [](FrameNameValues& v) { v.filter.clear(); }, "light", ""},
        {"an empty token last takes the separator before it", "{type}.{filter}",
         [](FrameNameValues& v) { v.filter.clear(); }, "light", ""},
        {"two empty tokens in a row", "{type}_{filter}_{object}_{n}",
         [](FrameNameValues& v) {
             v.filter.clear();
             v.object.clear();
         },
         "light_1", ""},
        {"an empty token between two others keeps one separator", "{type} {filter} {bin}",
         [](FrameNameValues& v) { v.filter.clear(); }, "light 2x2", ""},
        {"an empty token beside no separator", "{type}{filter}x", [](FrameNameValues& v) { v.filter.clear(); },
         "lightx", ""},
        {"nothing but empty tokens", "{filter}{object}",
         [](FrameNameValues& v) {
             // No text is left once both tokens are empty, and next then returns no name. The
             // pattern itself is valid: this shows only when the values are filled in.
             v.filter.clear();
             v.object.clear();
         },
         nullptr, ""},
        {"forbidden characters of a value", "{object}_{n}", [](FrameNameValues& v) { v.object = "M42: core/halo?"; },
         "M42_ core_halo__1", "':', '/' and '?' replaced by '_'"},
        {"every forbidden character", "{object}", [](FrameNameValues& v) { v.object = "<>:\"/\\|?*"; }, "_________",
         "'<', '>', ':', '\"', '/', '\\', '|', '?' and '*' replaced by '_'"},
        {"a control character", "{filter}", [](FrameNameValues& v) { v.filter = "H\ta"; }, "H_a",
         "the control character 0x09 replaced by '_'"},
        {"a value's trailing dot", "{type}_{object}", [](FrameNameValues& v) { v.object = "M42."; }, "light_M42_",
         "'.' replaced by '_'"},
        {"a value's trailing blank", "{object}", [](FrameNameValues& v) { v.object = "M42 "; }, "M42_",
         "' ' replaced by '_'"},
        {"a device's name", "{object}", [](FrameNameValues& v) { v.object = "con"; }, "con_",
         "a Windows device name gets a '_'"},
        {"a device's name before a dot", "{object}.{exposure}", [](FrameNameValues& v) { v.object = "NUL"; },
         "NUL_.30s", "a Windows device name gets a '_'"},
        {"a device's name made with the number", "COM{n}", none, "COM1_", "a Windows device name gets a '_'"},
        {"no device in a longer name", "{object}", [](FrameNameValues& v) { v.object = "CONE"; }, "CONE", ""},
    };
    for (const Case& c : cases) {
        const ParsedNamePattern parsed = parseNamePattern(c.pattern);
        ASSERT_TRUE(parsed.pattern) << c.what << ": " << parsed.error;
        FrameNameValues values = lightValues();
        c.change(values);
        // A new namer with an empty folder for each case, so that each count starts at 1. A shared
        // one would go on counting where cases produce the same name.
        FrameNamer namer({}, true);
        const auto named = namer.next(*parsed.pattern, values);
        // The branch must leave the loop body early, as the checks below read through named, which
        // is empty when no name was given.
        if (c.want == nullptr) {
            EXPECT_FALSE(named) << c.what << ": " << named->name;
            continue;
        }
        ASSERT_TRUE(named) << c.what;
        EXPECT_EQ(named->name, c.want) << c.what;
        // Compared in the cases without a replacement too: there the text has to be empty, so an
        // unneeded notice fails the test.
        EXPECT_EQ(named->replaced, c.replaced) << c.what;
    }
}

// Each refusal is checked by the start of its message. Token names are matched with their case, so
// {Type} is unknown, and a width is a zero and one digit from 1 to 9, which rules out {n:3},
// {n:00} and {n:010}.
TEST(NamePattern, RefusalsNameTheTokenAndListTheGoodOnes)
{
    struct Case {
        const char* pattern;
        const char* error;
    };
    const std::string list = "(the tokens are {type}, {filter}, {object}, {exposure}, {bin}, {date}, {time}, {n} and "
                             "{n:03})";
    const Case cases[] = {
        {"{filtre}_{n:03}", "unknown token {filtre} "},
        {"{Type}", "unknown token {Type} "},
        {"{}", "unknown token {} "},
        {"{n:3}", "the number's width {n:3} is written {n:01} to {n:09}"},
        {"{n:010}", "the number's width {n:010} is written {n:01} to {n:09}"},
        {"{n:00}", "the number's width {n:00} is written {n:01} to {n:09}"},
        {"{type", "a '{' without its '}'"},
        {"type}", "a '}' without its '{'"},
        {"a:b", "a Windows file name cannot hold ':'"},
        {"a\x01"
         "b",
         "a Windows file name cannot hold the control character 0x01"},
        {"frame.", "a Windows file name cannot end in a dot or a blank"},
        {"", "the pattern is empty"},
    };
    for (const Case& c : cases) {
        const ParsedNamePattern parsed = parseNamePattern(c.pattern);
        EXPECT_FALSE(parsed.pattern) << c.pattern;
        // A position of 0 means the message begins with the expected text; what follows it is left
        // open, as for an unknown token, where the list of tokens comes after it.
        EXPECT_EQ(parsed.error.find(c.error), 0u) << c.pattern << ": " << parsed.error;
        if (std::string(c.error).starts_with("unknown")) {
            EXPECT_NE(parsed.error.find(list), std::string::npos) << c.pattern << ": " << parsed.error;
        }
    }
    // The smallest and the largest width are accepted, as are all tokens together in one pattern.
    for (const char* good : {"{n:01}", "{n:09}", "{type}_{filter}_{object}_{exposure}_{bin}_{date}_{time}_{n}"})
        EXPECT_TRUE(parseNamePattern(good).pattern) << good;
}

// A night's frames share a date: it turns at local noon, so that the frames after midnight
// belong to the evening they began in.
TEST(NamePattern, TheNightsDateTurnsAtLocalNoon)
{
    struct Case {
        LocalTime at;
        const char* want;
    };
    // Any time before 12:00:00 belongs to the day before: 11:59:59 on the 6th gives the 5th, one
    // second later gives the 6th. The other rows check that stepping back a day gets month
    // lengths, leap years and the turn of the year right.
    const Case cases[] = {
        {{2024, 3, 5, 21, 0, 0}, "2024-03-05"}, {{2024, 3, 5, 23, 59, 59}, "2024-03-05"},
        {{2024, 3, 6, 0, 0, 0}, "2024-03-05"},   // midnight: still the night of the 5th
        {{2024, 3, 6, 1, 0, 0}, "2024-03-05"},  {{2024, 3, 6, 11, 59, 59}, "2024-03-05"},
        {{2024, 3, 6, 12, 0, 0}, "2024-03-06"},   // noon: the next night's
        {{2024, 3, 1, 3, 0, 0}, "2024-02-29"},    // across a month, in a leap year
        {{2023, 3, 1, 3, 0, 0}, "2023-02-28"},  {{1900, 3, 1, 3, 0, 0}, "1900-02-28"},   // a century is no leap year...
        {{2000, 3, 1, 3, 0, 0}, "2000-02-29"},                                           // ...unless it is a fourth one
        {{2025, 1, 1, 2, 0, 0}, "2024-12-31"},                                           // across a year
        {{2024, 5, 1, 2, 0, 0}, "2024-04-30"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nightDate(c.at), c.want)
            << c.at.year << "-" << c.at.month << "-" << c.at.day << " " << c.at.hour << ":" << c.at.minute;
    }
    const ParsedNamePattern date = parseNamePattern("{date}_{time}");
    FrameNameValues v = lightValues();
    // Only the date moves back to the evening; the time stays as the clock had it. 01:02:03 on the
    // 6th therefore becomes 2024-03-05_010203.
    v.start = {2024, 3, 6, 1, 2, 3};
    EXPECT_EQ(FrameNamer({}, true).next(*date.pattern, v)->name, "2024-03-05_010203");
}

// A run into a folder that holds frames goes on after their highest number, name by name, as
// Windows compares names (case aside); --overwrite starts at 1 again.
TEST(FrameNamer, GoesOnAfterTheFoldersHighestNumber)
{
    const std::vector<std::string> folder = {
        "light_L_30s_001.fits",      "light_L_30s_001.png", "light_L_30s_002.fits",
        "LIGHT_L_30S_007.PNG",
        "light_L_30s_009.fits.part",   // a write cut short: never a frame, replaced by the next write
        "light_R_30s_004.fits",        // another name: its own count
        "light_L_30s_0100.fits",       // not a number this pattern writes ({n:03} gives 100)
        "light_L_30s_012.txt",         // not a frame's file
        "light_L_30s_x13.fits",      "dark_30s_3.fits",     "notes.txt",
    };
    const NamePattern pattern = *parseNamePattern(kDefaultNamePattern).pattern;
    FrameNameValues l = lightValues();
    FrameNameValues r = lightValues();
    r.filter = "R";
    FrameNameValues dark = lightValues();
    dark.type = FrameType::Dark;
    dark.filter.clear();

    // The second argument chooses between going on after the folder's numbers, true, and starting
    // at 1, false.
    FrameNamer going(folder, true);
    // L goes on from 007 at 008 and R from 004 at 005, and the R frame in between does not disturb
    // L's 009. The dark starts at 001 because dark_30s_3 is not written with three digits and so
    // does not count.
    const char* const want[] = {"light_L_30s_008", "light_R_30s_005", "light_L_30s_009", "dark_30s_001"};
    std::vector<FrameNamer::Named> named;
    for (const FrameNameValues* v : {&l, &r, &l, &dark})
        named.push_back(*going.next(pattern, *v));
    for (std::size_t i = 0; i < named.size(); ++i)
        EXPECT_EQ(named[i].name, want[i]) << "frame " << i + 1;
    EXPECT_EQ(named[0].number, 8);

    // Only the frames kept count in the summary, with what the folder held.
    for (std::size_t i : {0u, 1u, 2u})
        going.kept(named[i]);
    // The dark frame was named but never passed to kept, so it has no range and two remain, L
    // before R as they were first kept.
    const std::vector<FrameNamer::Range> ranges = going.ranges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].firstName, "light_L_30s_008");
    EXPECT_EQ(ranges[0].lastName, "light_L_30s_009");
    // The folder has this frame only as LIGHT_L_30S_007.PNG. A preview alone is enough to hold its
    // number here, unlike in framesOfStem, and the name is given in the pattern's case, not the
    // file's.
    EXPECT_EQ(ranges[0].lastExisting, "light_L_30s_007");
    EXPECT_EQ(ranges[0].count, 2);
    EXPECT_EQ(ranges[1].lastExisting, "light_R_30s_004");

    // With false the folder's files are ignored, so the name may be one that already exists there.
    FrameNamer overwriting(folder, false);
    EXPECT_EQ(overwriting.next(pattern, l)->name, "light_L_30s_001");

    // Two numbers in a name: the file counts only when both are the same.
    const NamePattern twice = *parseNamePattern("a{n}b{n:02}").pattern;
    // a3b03 and a12b12 hold the same number twice and count, a5b04 does not. The highest is 12, so
    // the next name is a13b13.
    FrameNamer pairs({"a3b03.fits", "a5b04.fits", "a12b12.png"}, true);
    EXPECT_EQ(pairs.next(twice, l)->name, "a13b13");
    // A name without a number continues nothing.
    FrameNamer plain({"M42.fits"}, true);
    // The same name comes back although the folder holds M42.fits, and number stays empty since
    // the pattern has none.
    const auto m42 = plain.next(*parseNamePattern("M42").pattern, l);
    EXPECT_EQ(m42->name, "M42");
    EXPECT_FALSE(m42->number);
}
}   // namespace orvantelle
