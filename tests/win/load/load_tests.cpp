// The plug-in as a host finds it right after loading it.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>

#include "interface/plugin_library.h"

namespace orvantelle {

// Loads the plug-in library through PluginLibrary and checks what a host sees right after: a trace
// log made or emptied in the current directory, and the answers of the exports before PluginOpen.
// The tests share that directory and its SpyOrvantelle.log, so those that need a known start write
// or delete the log first. InDirectory moves the process elsewhere for the length of a block, and
// fileContent reads a log back for comparison.
TEST(Load, LeavesAnEmptyTraceLogInTheCurrentDirectory)
{
    {
        // Old text goes in first, so an empty log afterwards shows that the load truncated it. The
        // block closes the stream, which flushes the text and frees the file before the load.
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

namespace {
// Runs a block with another current directory, as a host that changed its own.
class InDirectory {
public:
    // The current directory belongs to the whole process, so every relative path used during this
    // object's life resolves in dir. Callers must check ok() before relying on that.
    explicit InDirectory(const std::string& dir)
    {
        GetCurrentDirectoryA(MAX_PATH, previous_);
        // The result is ignored because the call fails when the directory is left from an earlier
        // run; the change of directory below decides ok_.
        CreateDirectoryA(dir.c_str(), nullptr);
        ok_ = SetCurrentDirectoryA(dir.c_str()) != 0;
    }
    ~InDirectory() { SetCurrentDirectoryA(previous_); }
    bool ok() const { return ok_; }

private:
    char previous_[MAX_PATH] = {};
    bool ok_ = false;
};

// A file that cannot be opened also reads as "", so an empty result alone does not show that the
// file exists.
std::string fileContent(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}

TEST(Load, TheTraceLogIsInTheCurrentDirectoryNotBesideTheHost)
{
    // Logs left by other tests or runs would satisfy the first existence check below or break the
    // last one.
    DeleteFileA("elsewhere\\SpyOrvantelle.log");
    DeleteFileA("SpyOrvantelle.log");
    // Declared outside the block, so the library outlives the change of directory.
    PluginLibrary plugin;
    {
        InDirectory elsewhere("elsewhere");
        ASSERT_TRUE(elsewhere.ok());
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    }
    EXPECT_EQ(GetFileAttributesA("elsewhere\\SpyOrvantelle.log") != INVALID_FILE_ATTRIBUTES, true)
        << "no log in the current directory of the load";
    EXPECT_EQ(fileContent("elsewhere\\SpyOrvantelle.log"), "");
    EXPECT_EQ(GetFileAttributesA("SpyOrvantelle.log"), INVALID_FILE_ATTRIBUTES)
        << "a log beside the host executable, where the current directory was not";
}

TEST(Load, HoldsNoHandleOnTheTraceLog)
{
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    // Opened with no sharing at all: this fails while anyone else holds the file open.
    HANDLE alone = CreateFileA("SpyOrvantelle.log", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(alone, INVALID_HANDLE_VALUE) << "the log is still open after the load (error " << GetLastError() << ")";
    if (alone != INVALID_HANDLE_VALUE)
        CloseHandle(alone);
    // Comes after CloseHandle, since the handle opened above shares nothing and would itself block
    // the deletion.
    EXPECT_TRUE(DeleteFileA("SpyOrvantelle.log"));
}

TEST(Load, SucceedsWhereTheTraceLogCannotBeCreated)
{
    // A folder of that name stands where the file would go.
    InDirectory blocked("blocked");
    ASSERT_TRUE(blocked.ok());
    CreateDirectoryA("SpyOrvantelle.log", nullptr);
    // Declared after blocked and so destroyed before it, while that directory is still current.
    PluginLibrary plugin;
    EXPECT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    // A failed load does not end the test, so this keeps the calls off a library that is not
    // there.
    if (plugin.module() != nullptr) {
        EXPECT_STREQ(plugin.PluginGetName(), "Orvantelle ");
        EXPECT_EQ(plugin.PluginIsConnectedAndOK(), 1);
    }
    EXPECT_EQ(GetFileAttributesA("SpyOrvantelle.log") & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(Load, AReloadStartsFromTheLoadTimeState)
{
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    const char* name = plugin.PluginGetName();
    EXPECT_STREQ(name, "Orvantelle ");
    EXPECT_STREQ(plugin.PluginGetName(), "Orvantelle ") << "a second call gives the same text";
    plugin.unload();
    {
        // Fresh text between the loads makes the second emptying visible.
        std::ofstream again("SpyOrvantelle.log", std::ios::binary);
        again << "written between two loads\r\n";
    }
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    EXPECT_EQ(fileContent("SpyOrvantelle.log"), "") << "every load empties the log";
    EXPECT_STREQ(plugin.PluginGetName(), "Orvantelle ");
    EXPECT_EQ(plugin.PluginGetXSize(), 0);
}
}   // namespace orvantelle
