// What the loader tells of a driver it could not load reaches the trace after the failure line,
// only while debugging, and only when the load failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_link/connection.h"
#include "exchange_fake_driver.h"
#include "trace_capture.h"

namespace orvantelle {

namespace {
bool gLoads = false;
bool gDebug = true;
int gFailureAsked = 0;
int gModuleToken = 0;

// A loader with nothing to tell after a failed load.
class SilentLoader : public ConnectionPlatform {
public:
    void loadSettings(PluginSettings& settings) override { settings.Debug = gDebug ? 1 : 0; }
    void* loadLibrary() override { return gLoads ? &gModuleToken : nullptr; }
    DriverEntryFn resolveEntry(void*) override { return &fakeEntry; }
    void releaseLibrary(void*) override {}
};

class TellingLoader final : public SilentLoader {
public:
    std::optional<std::string> loadFailure() override
    {
        ++gFailureAsked;
        return "CCD_Driver.dll not found in: C:\\Imaging";
    }
};

TellingLoader gTelling;
SilentLoader gSilent;
}

TEST(ConnectionLoadFailure, TheLoadersWordFollowsTheFailureLine)
{
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        ConnectionPlatform* platform;
        bool loads;
        bool debug;
        Lines wantFirstLines;
        int wantAsked;
    };
    const Case cases[] = {
        {"not loaded, debugging",
         &gTelling,
         false,
         true,
         {"Error loading CCD_Driver", "CCD_Driver.dll not found in: C:\\Imaging"},
         1},
        {"not loaded, not debugging", &gTelling, false, false, {}, 0},
        {"a loader with nothing to tell", &gSilent, false, true, {"Error loading CCD_Driver"}, 0},
        {"loaded", &gTelling, true, true, {"CCD_Driver Loaded", "AskForExecuteCCDCommand loaded"}, 0},
    };
    for (const Case& c : cases) {
        fakeDriver() = FakeDriver{};
        capturedTraceLines().clear();
        gLoads = c.loads;
        gDebug = c.debug;
        gFailureAsked = 0;
        PluginState s;
        EXPECT_EQ(openConnection(s, *c.platform), c.loads) << c.name;
        // A failed open ends with the loader's word; a good one goes on past the two lines.
        const Lines& lines = capturedTraceLines();
        const Lines got =
            c.loads ? Lines(lines.begin(), lines.begin() + std::min<long>(2, static_cast<long>(lines.size()))) : lines;
        EXPECT_EQ(got, c.wantFirstLines) << c.name;
        EXPECT_EQ(gFailureAsked, c.wantAsked) << c.name;
    }
}
}   // namespace orvantelle
