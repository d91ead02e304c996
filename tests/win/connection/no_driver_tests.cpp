// PluginOpen when the driver library is missing, and when it loads without its entry. This
// program's folder holds no CCD_Driver.dll; the one without the entry is in a folder of its own
// that a test adds to the search order.
#include <gtest/gtest.h>
#include <windows.h>

#include "interface/plugin_library.h"
#include "plugin_session.h"
#include "project_version.h"
#include "release_line.h"

namespace orvantelle {

namespace {
using Lines = std::vector<std::string>;
// Each test loads the plug-in afresh: its trace opens with the release (release_line.h).
const std::string kVersionLine = kReleaseLine;

class NoDriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetDllDirectoryA(nullptr);
        writeSettings();
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
        ASSERT_EQ(GetModuleHandleA("CCD_Driver.dll"), nullptr);
    }
    void TearDown() override { SetDllDirectoryA(nullptr); }

    PluginLibrary plugin;
};
}

TEST_F(NoDriverTest, TheLibraryDoesNotLoad)
{
    EXPECT_EQ(plugin.PluginOpen(), 0);
    // The release's line, then the folders searched, the host's own first.
    const std::string hostFolderName = hostFolder().substr(0, hostFolder().size() - 1);
    const Lines lines = withReleaseOnly(traceLines());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kVersionLine);
    EXPECT_EQ(lines[1], "Error loading CCD_Driver");
    EXPECT_EQ(lines[2].rfind("CCD_Driver.dll not found in: " + hostFolderName + "; ", 0), 0u) << lines[2];
    EXPECT_EQ(plugin.PluginStartPose(), 0) << "no exchange without a driver";
    EXPECT_EQ(plugin.PluginStopPose(), 0);
    EXPECT_EQ(plugin.PluginOpen(), 0) << "and again";
    const Lines again = withReleaseOnly(traceLines());
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(Lines(again.begin(), again.begin() + 3), lines);
    EXPECT_EQ(Lines(again.begin() + 3, again.end()), Lines(lines.begin() + 1, lines.end()))
        << "the release is named once per load";
}

TEST_F(NoDriverTest, TheEntryDoesNotResolve)
{
    ASSERT_TRUE(SetDllDirectoryA((hostFolder() + "no_entry").c_str()));
    EXPECT_EQ(plugin.PluginOpen(), 0);
    EXPECT_EQ(withReleaseOnly(traceLines()),
              Lines({kVersionLine, "CCD_Driver Loaded", "AskForExecuteCCDCommand cannot be loaded"}));
    EXPECT_EQ(GetModuleHandleA("CCD_Driver.dll"), nullptr) << "the library is released";
    EXPECT_EQ(plugin.PluginStartPose(), 0);
    EXPECT_EQ(plugin.PluginSetWindow(1, 1, 2, 2), 0);

    // Twice: each open loads and releases it again, leaving no extra reference behind.
    EXPECT_EQ(plugin.PluginOpen(), 0);
    EXPECT_EQ(GetModuleHandleA("CCD_Driver.dll"), nullptr);
}

TEST_F(NoDriverTest, DebugOffWritesNoLine)
{
    TestSettings quiet;
    quiet.debug = "False";
    writeSettings(quiet);
    EXPECT_EQ(plugin.PluginOpen(), 0);
    ASSERT_TRUE(SetDllDirectoryA((hostFolder() + "no_entry").c_str()));
    EXPECT_EQ(plugin.PluginOpen(), 0);
    EXPECT_EQ(traceLines(), Lines());
}
}   // namespace orvantelle
