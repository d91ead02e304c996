// The command after each frame: its command line and its environment; and what the plug-in's
// trace tells of a camera that did not open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/hooks/after_frame.h"
#include "capture/run/open_failure.h"

namespace orvantelle {

namespace {

// The entries of a block, to compare them.
std::vector<std::wstring> entriesOf(const std::wstring& block)
{
    // Reads the block as Windows lays it out: each entry closed by its own NUL, then one more NUL
    // to end the list. "A=1\0B=2\0\0" gives "A=1" from 0 and "B=2" from 4, and stops at the NUL at
    // 8.
    std::vector<std::wstring> entries;
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
        const std::size_t end = block.find(L'\0', at);
        entries.push_back(block.substr(at, end - at));
        // Steps over the entry's NUL, so each entry must have one.
        at = end + 1;
    }
    return entries;
}

}   // namespace

TEST(AfterFrame, TheUsersLineGoesToTheInterpreterAsItStands)
{
    // With /s, cmd strips only the first and the last quote after /c. The outer pair is there to
    // be lost, which leaves the user's own quotes and the & whole.
    EXPECT_EQ(
        afterFrameCommandLine(L"C:\\windows\\system32\\cmd.exe", L"\"C:\\My Tools\\solve.exe\" --fast & echo done"),
        L"\"C:\\windows\\system32\\cmd.exe\" /d /s /c \"\"C:\\My Tools\\solve.exe\" --fast & echo done\"");
}

TEST(AfterFrame, TheFrameIsInTheEnvironmentOnly)
{
    // Out of order on purpose. "=C:" is a name that itself begins with '=', and orvantelle_fits
    // differs from the new variable in case alone.
    const std::vector<std::wstring> inherited = {L"=C:=C:\\night", L"Path=C:\\windows", L"orvantelle_fits=stale",
                                                 L"TEMP=C:\\temp", L"ALLUSERSPROFILE=C:\\ProgramData"};
    const std::wstring block = environmentBlock(inherited,
                                                {{kFitsVariable, L"D:\\night\\light_001.fits"},
                                                 {kPngVariable, L""},
                                                 {kFrameJsonVariable, L"{\"fits\": \"a=b\"}"}});
    // Stops the test here on a shorter block, where size() - 2 would wrap and substr would throw.
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0')) << "the block ends in two NULs";
    // '=' sorts before the letters, so the drive's entry leads. The empty PNG value keeps its
    // entry, and the JSON keeps the '=' inside it.
    const std::vector<std::wstring> want = {L"=C:=C:\\night",
                                            L"ALLUSERSPROFILE=C:\\ProgramData",
                                            L"ORVANTELLE_FITS=D:\\night\\light_001.fits",
                                            L"ORVANTELLE_FRAME_JSON={\"fits\": \"a=b\"}",
                                            L"ORVANTELLE_PNG=",
                                            L"Path=C:\\windows",
                                            L"TEMP=C:\\temp"};
    EXPECT_EQ(entriesOf(block), want) << "sorted as Windows keeps it; a variable of another case replaced";
    // With no entry to supply the first NUL, both must still be written.
    EXPECT_EQ(environmentBlock({}, {}), std::wstring(2, L'\0'));
}

TEST(OpenFailure, TheTracesLastFailureLine)
{
    struct Case {
        const char* what;
        const char* trace;
        std::optional<std::string> failure;
    };
    // The expected text drops the time and the line end, be it CRLF or a bare LF. The last row
    // shows that "Failed" within a reply's value is no failure.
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
    // Only a telling part of the advice is matched, so the rest of its wording may change.
    EXPECT_NE(traceFailureAdvice("OPEN_Driver Failed").find("--config sets its address"), std::string::npos);
    EXPECT_NE(traceFailureAdvice("Error loading CCD_Driver").find("CCD_Driver.dll is missing"), std::string::npos);
}
}   // namespace orvantelle
