// The commands before and after the frames: their command line, their environment and what the
// run says of them; and what the plug-in's trace tells of a camera that did not open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/hooks/hook_command.h"
#include "capture/run/open_failure.h"

namespace orvantelle {

namespace {

// The entries of a block, to compare them.
std::vector<std::wstring> entriesOf(const std::wstring& block)
{
    std::vector<std::wstring> entries;
    // An entry ends in a NUL and the block in one more, so a NUL where an entry should begin is
    // the end. For A=1, NUL, B=2, NUL, NUL the entries start at 0 and 4, and the loop stops at 8.
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
        const std::size_t end = block.find(L'\0', at);
        entries.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

// Stands in for the text decoder that hookFrameVariables is handed: each byte becomes the
// character of the same number, which holds for the 0xE9 used here.
std::wstring latin1(const std::string& text)
{
    std::wstring wide;
    // The step through unsigned char matters where char is signed: 0xE9 would be negative and
    // widen to 0xFFE9 instead of 0x00E9.
    for (const char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

}   // namespace

// The user's line gets one more pair of quotes around it and is otherwise unchanged. With /s the
// interpreter takes off just that outer pair, so the quotes around a path with blanks survive, and
// the & still separates two commands.
TEST(HookCommand, TheUsersLineGoesToTheInterpreterAsItStands)
{
    EXPECT_EQ(hookCommandLine(L"C:\\windows\\system32\\cmd.exe", L"\"C:\\My Tools\\solve.exe\" --fast & echo done"),
              L"\"C:\\windows\\system32\\cmd.exe\" /d /s /c \"\"C:\\My Tools\\solve.exe\" --fast & echo done\"");
}

TEST(HookCommand, TheFrameIsInTheEnvironmentOnly)
{
    // The first entry is the kind Windows keeps for a drive's current folder: its name itself
    // begins with '=', so an entry cannot simply be split at its first '='. The two stale entries
    // differ from the new variables in case or value.
    const std::vector<std::wstring> inherited = {L"=C:=C:\\night",
                                                 L"Path=C:\\windows",
                                                 L"orvantelle_fits=stale",
                                                 L"TEMP=C:\\temp",
                                                 L"ALLUSERSPROFILE=C:\\ProgramData",
                                                 L"ORVANTELLE_PNG=stale too"};
    // An empty value removes a variable: the inherited ORVANTELLE_PNG must not reach the command,
    // which would take it for this frame's file. The JSON text shows that quotes and '=' in a
    // value pass unchanged.
    const std::wstring block = environmentBlock(inherited,
                                                {{kFitsVariable, L"D:\\night\\light_001.fits"},
                                                 {kPngVariable, L""},
                                                 {kFrameJsonVariable, L"{\"fits\": \"a=b\"}"}});
    // Has to stop the test here, as size() - 2 would wrap around for a shorter block.
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0')) << "the block ends in two NULs";
    const std::vector<std::wstring> want = {L"=C:=C:\\night",
                                            L"ALLUSERSPROFILE=C:\\ProgramData",
                                            L"ORVANTELLE_FITS=D:\\night\\light_001.fits",
                                            L"ORVANTELLE_FRAME_JSON={\"fits\": \"a=b\"}",
                                            L"Path=C:\\windows",
                                            L"TEMP=C:\\temp"};
    EXPECT_EQ(entriesOf(block), want)
        << "sorted as Windows keeps it; a variable of another case replaced; an empty one undefined";
    // Even without a single variable the block needs both NULs.
    EXPECT_EQ(environmentBlock({}, {}), std::wstring(2, L'\0'));
}

TEST(HookCommand, TheFrameToComeInItsVariables)
{
    // The filter in Windows-1252, as the header's texts are.
    HookFrame frame{FrameType::Flat, "H\xE9", "", 0.25, 2, 3, 10, 2, 4, 1, 3};
    // The order is part of the comparison, and the checks below rely on it when they pick entries
    // 0, 1 and 4. The empty object is still listed here, with an empty value; environmentBlock is
    // what turns that into an undefined variable.
    const std::vector<EnvironmentVariable> want = {
        {L"ORVANTELLE_HOOK", L"before-frame"}, {L"ORVANTELLE_TYPE", L"flat"},     {L"ORVANTELLE_FILTER", L"H\u00E9"},
        {L"ORVANTELLE_OBJECT", L""},           {L"ORVANTELLE_EXPOSURE", L"0.25"}, {L"ORVANTELLE_BINNING", L"2"},
        {L"ORVANTELLE_FRAME", L"3"},           {L"ORVANTELLE_FRAMES", L"10"},     {L"ORVANTELLE_STEP", L"2"},
        {L"ORVANTELLE_STEPS", L"4"},           {L"ORVANTELLE_CYCLE", L"1"},       {L"ORVANTELLE_CYCLES", L"3"},
    };
    EXPECT_EQ(hookFrameVariables(HookKind::BeforeFrame, frame, latin1), want);
    // The kind of hook shows in the first variable, which lets one script serve several hooks and
    // tell them apart.
    EXPECT_EQ(hookFrameVariables(HookKind::BeforeStep, frame, latin1)[0].second, L"before-step");
    EXPECT_EQ(hookFrameVariables(HookKind::AfterFrame, frame, latin1)[0].second, L"after-frame");
    frame.type = FrameType::Bias;
    frame.exposureSeconds = 0.001;
    const auto bias = hookFrameVariables(HookKind::BeforeFrame, frame, latin1);
    EXPECT_EQ(bias[1].second, L"bias");
    EXPECT_EQ(bias[4].second, L"0.001") << "a bias is told the shortest exposure the camera takes";
}

// hookProblem puts its sentence together from the kind, the label and the detail. A command that
// succeeded gives an empty text, so there is nothing to report.
TEST(HookCommand, WhatTheRunSaysOfEachEnd)
{
    struct Case {
        HookKind kind;
        const char* label;
        HookEnd end;
        // Depends on the end: the exit status after a failure, the system's message when the
        // command did not start, and empty in the other cases.
        const char* detail;
        const char* want;
    };
    const Case cases[] = {
        {HookKind::BeforeFrame, "frame 2/3", HookEnd::Succeeded, "", ""},
        {HookKind::BeforeFrame, "frame 2/3", HookEnd::Failed, "3",
         "the command before frame 2/3 failed with exit status 3"},
        {HookKind::BeforeStep, "step 2/4", HookEnd::Failed, "1",
         "the command before step 2/4 failed with exit status 1"},
        {HookKind::AfterFrame, "frame 1/2 (w_1)", HookEnd::NotStarted, "File not found. (error 2)",
         "the command after frame 1/2 (w_1) did not start: File not found. (error 2)"},
        {HookKind::BeforeStep, "cycle 2/3, step 1/2", HookEnd::Interrupted, "",
         "the command before cycle 2/3, step 1/2 was ended by the interrupt, with every process it started"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hookProblem(c.kind, c.label, c.end, c.detail), c.want) << c.want;
}

// lastTraceFailure returns the last line that reports a failure, without its time and its line
// end, or nothing. Both CR LF and a bare LF end a line.
TEST(OpenFailure, TheTracesLastFailureLine)
{
    struct Case {
        const char* what;
        const char* trace;
        std::optional<std::string> failure;
    };
    // The word Failed alone does not make a failure: in the last row it is part of a value the
    // camera replied with. Where two calls failed, the later one is given, GetClockModes and not
    // GetCCD_infos.
    const Case cases[] = {
        {"no trace", "", std::nullopt},
        {"a good open", "21:07:09 CCD_Driver Loaded\r\n21:07:09 AskForExecuteCCDCommand loaded\r\n", std::nullopt},
        {"no driver", "21:07:09 Error loading CCD_Driver\r\n", "Error loading CCD_Driver"},
        {"not the driver", "21:07:09 CCD_Driver Loaded\r\n21:07:09 AskForExecuteCCDCommand cannot be loaded\r\n",
         "AskForExecuteCCDCommand cannot be loaded"},
        {"refused",
         "21:07:09 CCD_Driver Loaded\r\n21:07:09 Send OPEN_Driver\r\n21:07:09 Number of Param Out = 2\r\n"
         "21:07:09 OPEN_Driver Failed\r\n",
         "OPEN_Driver Failed"},
        {"the last of two", "21:07:09 GetCCD_infos Failed\r\n21:07:10 GetClockModes Failed\n", "GetClockModes Failed"},
        {"a reply that holds the word", "21:07:09 ParamOut0 = Failed to see\r\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lastTraceFailure(c.trace), c.failure) << c.what;
    // The advice is looked up from the text that lastTraceFailure returns, so the wording of both
    // has to stay in step. Only the telling phrase is checked, which leaves the rest of the
    // sentence free to change.
    EXPECT_NE(traceFailureAdvice("OPEN_Driver Failed").find("--config sets its address"), std::string::npos);
    EXPECT_NE(traceFailureAdvice("Error loading CCD_Driver").find("CCD_Driver.dll is missing"), std::string::npos);
}
}   // namespace orvantelle
