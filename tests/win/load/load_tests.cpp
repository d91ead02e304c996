// The plug-in as a host finds it right after loading it.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>

#include "capture/plugin_library.h"

TEST(Load, LeavesAnEmptyTraceLogInTheCurrentDirectory)
{
    {
        std::ofstream old("SpyOrvantelle.log", std::ios::binary);
        old << "a log from an earlier run\r\n";
    }
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    std::ifstream log("SpyOrvantelle.log", std::ios::binary);
    ASSERT_TRUE(log.good());
    const std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "");
}

TEST(Load, AnswersBeforeAnyOpen)
{
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    EXPECT_EQ(plugin.PluginGetXSize(), 0);
    EXPECT_EQ(plugin.PluginGetYSize(), 0);
    EXPECT_EQ(plugin.PluginGetXPixelSize(), 0.0);
    EXPECT_EQ(plugin.PluginGetYPixelSize(), 0.0);
    EXPECT_EQ(plugin.PluginHasTemperature(), 0);
    EXPECT_EQ(plugin.PluginHasAShutter(), 0);
    EXPECT_STREQ(plugin.PluginGetName(), "Orvantelle ");
    EXPECT_EQ(plugin.PluginIsConnectedAndOK(), 1);
    EXPECT_EQ(plugin.PluginGetTemperature(), -40.0);
    EXPECT_EQ(plugin.PluginGetSaturationLevel(), 32767);
    EXPECT_EQ(plugin.PluginSetWindow(1, 1, 2, 2), 0) << "no window before the sensor size is known";
}
