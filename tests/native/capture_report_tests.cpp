// What the capture host tells people and scripts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "capture/run/capture_report.h"
#include "capture/run/console_progress.h"

namespace orvantelle {

// The whole text is compared first, so the column of the values and the short number forms (9, not
// 9.0) are fixed too. The second half changes only the fields with an alternative wording and
// looks for single lines.
TEST(CaptureReport, PropertiesALineEach)
{
    CameraProperties p;
    p.instrument = "Sim 768";
    p.width = 768;
    p.height = 512;
    p.pixelWidth = 9.0;
    p.pixelHeight = 7.4;
    p.hasShutter = true;
    p.saturation = 32767;
    EXPECT_EQ(propertyReport(p),
              "Camera      Sim 768\n"
              "Sensor      768 x 512 pixels of 9 x 7.4 um\n"
              "Shutter     yes\n"
              "Cooling     no temperature regulation\n"
              "Saturation  32767\n");
    p.instrument.clear();
    p.hasShutter = false;
    p.hasTemperature = true;
    const std::string report = propertyReport(p);
    EXPECT_NE(report.find("Camera      (no name)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Shutter     none\n"), std::string::npos) << report;
    // No temperature: the plug-in answers a fixed one, which no report should pass for a reading.
    EXPECT_NE(report.find("Cooling     temperature regulation\n"), std::string::npos) << report;
}

TEST(CaptureReport, StepSummaries)
{
    StepSettings step;
    step.type = FrameType::Dark;
    step.frames = 10;
    step.binning = 2;
    // The last two arguments are the step's number and the count of steps. A run of one step is
    // headed "Frames", a longer one "Step 2/4". The size in pixels is passed in beside the window:
    // 768 x 512 binned by 2 is 384 x 256.
    EXPECT_EQ(stepSummary(step, 30, {1, 1, 768, 512}, 384, 256, 1, 1),
              "Frames      10 dark of 30 s, window 1,1,768,512, binning 2: 384 x 256 pixels\n");
    step.type = FrameType::Light;
    step.observation.object = "M 42";
    step.observation.filter = "L";
    // Extra header cards follow the object and filter as name and value. The second line appears
    // only when there is something to put in it, as the dark above shows.
    step.observation.cards.push_back({"GAIN", "139"});
    EXPECT_EQ(stepSummary(step, 0.5, {1, 1, 768, 512}, 384, 256, 2, 4),
              "Step 2/4    10 light of 0.5 s, window 1,1,768,512, binning 2: 384 x 256 pixels\n"
              "            object M 42, filter L, GAIN 139\n");
    // A flat to a level says its level, not the exposure the check was made at; a light ignores it.
    step.observation = {};
    step.flatAdu = 20000;
    EXPECT_EQ(stepSummary(step, 2, {1, 1, 768, 512}, 384, 256, 3, 4),
              "Step 3/4    10 light of 2 s, window 1,1,768,512, binning 2: 384 x 256 pixels\n");
    // Only the type changes here; the level was already set for the light before. The 2 s passed
    // in must now vanish from the text.
    step.type = FrameType::Flat;
    EXPECT_EQ(stepSummary(step, 2, {1, 1, 768, 512}, 384, 256, 3, 4),
              "Step 3/4    10 flat to a median of 20000 ADU, window 1,1,768,512, binning 2: 384 x 256 pixels\n");
}

TEST(CaptureReport, KeptFrames)
{
    // Several frames are told by their count and the first and last names in list order, so the
    // caller's order matters and the names need not share a prefix.
    EXPECT_EQ(keptFrames("..\\frames", {}), "no frame");
    EXPECT_EQ(keptFrames("..\\frames", {"light_001"}), "light_001 in ..\\frames");
    EXPECT_EQ(keptFrames(".", {"light_001", "light_002", "dark_001"}), "3 frames, light_001 to dark_001 in .");
}

TEST(CaptureReport, TheStarFiguresOfTheReport)
{
    struct Case {
        std::optional<int32_t> stars;
        std::optional<double> hfr;
        const char* want;
    };
    // No count at all gives an empty text, while a count of 0 is a result and is said. One star
    // takes the singular, and the HFR is rounded to two decimals, so 1.996 reads 2.00.
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},     {0, std::nullopt, "0 stars"}, {1, 1.996, "1 star, HFR 2.00 px"},
        {42, 2.314, "42 stars, HFR 2.31 px"}, {7, std::nullopt, "7 stars"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(starFiguresText(c.stars, c.hfr), c.want) << c.want;
}

TEST(CaptureReport, FrameRecordIsOneLineOfJson)
{
    FrameRecord r;
    r.fits = "..\\frames\\light_001.fits";
    r.png = "..\\frames\\light_001.png";
    r.type = FrameType::Flat;
    r.step = 2;
    r.frame = 3;
    r.cycle = 4;
    // The quote in the filter name and the backslashes in the paths must be escaped, or the line
    // would not parse as JSON.
    r.filter = "H\"a";
    r.dateObs = "2024-03-05T21:07:09.042";
    r.dateEnd = "2024-03-05T21:07:11.042";
    r.exposureSeconds = 2.0;
    r.binning = 2;
    r.window = {1, 1, 768, 512};
    r.minimum = 990;
    r.median = 1080;
    r.maximum = 32767;
    // Comparing the whole string fixes the keys, their order and the spacing, and shows that the
    // record carries no line end of its own. Fields left unset, such as the object, are written as
    // null rather than left out.
    EXPECT_EQ(frameRecordJson(r),
              "{\"fits\": \"..\\\\frames\\\\light_001.fits\", \"png\": \"..\\\\frames\\\\light_001.png\", "
              "\"type\": \"flat\", \"step\": 2, \"frame\": 3, \"cycle\": 4, \"filter\": \"H\\\"a\", \"object\": null, "
              "\"DATE-OBS\": \"2024-03-05T21:07:09.042\", "
              "\"DATE-END\": \"2024-03-05T21:07:11.042\", \"EXPTIME\": 2.0, \"binning\": 2, "
              "\"window\": [1, 1, 768, 512], \"min\": 990, \"median\": 1080, \"max\": 32767, \"stars\": null, "
              "\"hfr\": null}");
    r.stars = 42;
    r.hfr = 2.3149;
    // The closing brace in the searched text pins hfr as the last key, cut to two decimals: 2.3149
    // becomes 2.31.
    EXPECT_NE(frameRecordJson(r).find("\"stars\": 42, \"hfr\": 2.31}"), std::string::npos) << frameRecordJson(r);
    r.hfr.reset();
    EXPECT_NE(frameRecordJson(r).find("\"stars\": 42, \"hfr\": null}"), std::string::npos) << "no star measured";
    r.dateObs.clear();
    EXPECT_NE(frameRecordJson(r).find("\"DATE-OBS\": null"), std::string::npos) << "no time rather than a wrong one";
    r.png.clear();
    EXPECT_NE(frameRecordJson(r).find("\"png\": null"), std::string::npos) << "a frame whose preview failed";
    r.object = "M 42";
    EXPECT_NE(frameRecordJson(r).find("\"object\": \"M 42\""), std::string::npos) << frameRecordJson(r);
    // Control characters become four-digit escapes, the newline too, which keeps a record on one
    // line. The two UTF-8 bytes of the accented letter pass through unchanged.
    EXPECT_EQ(jsonString("a\"b\\c\n\x01\xC3\xA9"), "\"a\\\"b\\\\c\\u000a\\u0001\xC3\xA9\"");
}

TEST(ProgressLine, ALogGetsALinePerSecondAndAConsoleOneLineRewritten)
{
    std::ostringstream log;
    ProgressLine logged(log, false, "step 1/2, frame 3/10", 2.0);
    // Of seven refreshes three are written, at 0.0, 1.0 and 2.1 s; the others come less than a
    // second after the last line. At 2.1 s the 2 s exposure is over, so the text turns to the
    // readout.
    for (double t : {0.0, 0.2, 0.4, 1.0, 1.2, 2.1, 2.3})
        logged.refresh(t, false);
    logged.finish("exposed 2 s");
    EXPECT_EQ(log.str(),
              "step 1/2, frame 3/10: exposing 0.0 s of 2.0 s\n"
              "step 1/2, frame 3/10: exposing 1.0 s of 2.0 s\n"
              "step 1/2, frame 3/10: reading out (2.1 s since the start)\n"
              "step 1/2, frame 3/10: exposed 2 s\n");

    std::ostringstream console;
    ProgressLine live(console, true, "frame 1/1", 2.0);
    live.refresh(0.25, false);
    live.note("stop asked after 0.3 s");
    live.finish("done");
    // Each text is padded to the length of the one before it. The note has 22 characters against
    // 23 and gets one space; "done" then gets 18 to cover the note. Only finish ends the line.
    EXPECT_EQ(console.str(),
              "\rframe 1/1: exposing 0.2 s of 2.0 s"
              "\rframe 1/1: stop asked after 0.3 s "
              "\rframe 1/1: done                  \n")
        << "a shorter line covers the rest of the longer one";
}

TEST(ProgressLine, ALineAboutAnEarlierFrameKeepsTheProgressWhole)
{
    // An earlier frame's files are reported while this frame's progress is shown: a console's
    // line is cleared for it and shown again; a log just gets the line.
    std::ostringstream console, records;
    ProgressLine live(console, true, "frame 2/3", 2.0);
    live.refresh(0.5, false);
    live.interject(console, "wrote a.fits and a.png");
    // The records go to another stream, yet the console's line is still cleared and shown again
    // around them, since both streams may end up on one terminal.
    live.interject(records, "{\"fits\": \"a.fits\"}");
    live.finish("done");
    // After finish no progress is on show, so the line is written without clearing anything.
    live.interject(console, "wrote b.fits and b.png");
    const std::string progress = "frame 2/3: exposing 0.5 s of 2.0 s";
    // The carriage return after the blanks puts the cursor back at the first column, where the
    // next text must start.
    const std::string cleared = "\r" + std::string(progress.size(), ' ') + "\r";
    EXPECT_EQ(console.str(),
              "\r" + progress + cleared + "wrote a.fits and a.png\n" + progress + cleared + progress
                  + "\rframe 2/3: done                   \n" + "wrote b.fits and b.png\n");
    EXPECT_EQ(records.str(), "{\"fits\": \"a.fits\"}\n");

    std::ostringstream log;
    ProgressLine logged(log, false, "frame 2/3", 2.0);
    logged.refresh(0.0, false);
    logged.interject(log, "wrote a.fits and a.png");
    EXPECT_EQ(log.str(), "frame 2/3: exposing 0.0 s of 2.0 s\nwrote a.fits and a.png\n");
}

TEST(CaptureReport, HostClockMarksAreOneJsonObjectALine)
{
    // The last number of each time is milliseconds and is padded to three digits: 40 is written
    // .040, since .40 would read as 400 ms. Unlike a frame record, this text ends with its own
    // newline.
    HostClockMarks m;
    m.startCalled = {2024, 3, 5, 21, 7, 9, 40};
    m.startReturned = {2024, 3, 5, 21, 7, 9, 43};
    m.readoutReturned = {2024, 3, 5, 21, 7, 12, 1};
    m.timerRefreshes = 14;
    m.stopAsked = true;
    EXPECT_EQ(hostClockJson(m),
              "{\"startCalled\": \"2024-03-05T21:07:09.040\", \"startReturned\": "
              "\"2024-03-05T21:07:09.043\", \"readoutReturned\": \"2024-03-05T21:07:12.001\", "
              "\"timerRefreshes\": 14, \"stopAsked\": true, \"stopAccepted\": false}\n");
}

TEST(CaptureReport, NumbersTakenSayWhatTheFolderHeld)
{
    std::vector<FrameNamer::Range> ranges(3);
    // Each range holds the first name, the last name, the highest one already there, the count and
    // whether the names carry a number. An empty third name drops the "after" part, and a count of
    // 1 drops the "to" part.
    ranges[0] = {"light_L_30s_004", "light_L_30s_006", "light_L_30s_003", 3, true};
    ranges[1] = {"dark_30s_001", "dark_30s_001", "", 1, true};
    ranges[2] = {"M42", "M42", "", 1, false};   // no number to tell
    EXPECT_EQ(numbersTaken(ranges),
              "Numbers     light_L_30s_004 to light_L_30s_006, after light_L_30s_003 already in the folder\n"
              "Numbers     dark_30s_001\n");
}

TEST(ProgressLine, ABiasSaysSoAndTheRunsTimeLeftFollows)
{
    std::ostringstream log;
    // The last argument marks a bias. It is said to be reading out from the start, even at 0.0 s,
    // before its 0.001 s has passed.
    ProgressLine bias(log, false, "frame 1/2", 0.001, true);
    bias.showRunLeft([](double elapsed) { return 75.0 - elapsed; });
    bias.refresh(0.0, false);
    bias.refresh(0.4, false);
    EXPECT_EQ(log.str(), "frame 1/2: bias, reading out (0.0 s since the start), 1 min 15 s left of the run\n")
        << "a log gets the bias's one line, not a count of its exposure";
    std::ostringstream console;
    ProgressLine light(console, true, "frame 2/2", 30.0);
    // The function gets the seconds elapsed in this frame and returns those left of the run: 3725
    // - 5 = 3720 s, shown as 1 h 02 min. From an hour on the seconds are dropped.
    light.showRunLeft([](double elapsed) { return 3725.0 - elapsed; });
    light.refresh(5.0, false);
    EXPECT_EQ(console.str(), "\rframe 2/2: exposing 5.0 s of 30.0 s, 1 h 02 min left of the run");
}
}   // namespace orvantelle
