// The settings store against a hostile machine: a settings file full of garbage, registry
// mirror values of the wrong type, and a settings file that cannot be written. What must hold:
// no crash, the documented values reach the driver, and no message box but the ones the
// configuration window defines. The mirror key is one per Wine prefix: this program holds the
// registry lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/module_path.h"
#include "fault_support.h"
#include "test_driver_api.h"
#include "tests/common/cfg_window_caption.h"

namespace orvantelle {

namespace {

constexpr char kMirrorKey[] = "Software\\Kestrova";
// The one box the window shows when its settings cannot be saved.
constexpr char kSaveFailure[] = "Les param\xE8tres n'ont pas pu \xEAtre enregistr\xE9s dans le fichier ";

void deleteMirror()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, kMirrorKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, kMirrorKey);
}

struct RegValue {
    const char* name;
    DWORD type;
    std::string bytes;   // stored exactly, terminator included only when given
};

void writeMirror(const std::vector<RegValue>& values)
{
    deleteMirror();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const RegValue& v : values)
        RegSetValueExA(key, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                       static_cast<DWORD>(v.bytes.size()));
    RegCloseKey(key);
}

std::string mirrorText(const char* name)
{
    char text[64] = {};
    DWORD size = sizeof text - 1, type = 0;
    if (RegGetValueA(HKEY_CURRENT_USER, kMirrorKey, name, RRF_RT_ANY, &type, text, &size) != ERROR_SUCCESS)
        return "(none)";
    return type == REG_SZ ? std::string(text) : "(type " + std::to_string(type) + ")";
}

// "OPEN_Driver" as the driver received it: the eight ParamSetup texts.
std::vector<std::string> openParameters()
{
    for (int32_t i = 0; i < TD_CommandCount(); ++i)
        if (TD_CommandText(i, 1) != nullptr && std::string(TD_CommandText(i, 1)) == "OPEN_Driver") {
            std::vector<std::string> params;
            for (int32_t slot = 2; slot <= TD_CommandSlotCount(i); ++slot)
                params.emplace_back(TD_CommandText(i, slot) ? TD_CommandText(i, slot) : "(null)");
            return params;
        }
    return {};
}

std::vector<std::string> parametersFor(int ip1, int ip2, int ip3, int ip4, int port, bool debug, bool invObtu, int speed)
{
    auto n = [](const char* key, int v) { return std::string(key) + std::to_string(v); };
    return {n("ParamSetup1= ", ip1), n("ParamSetup2= ", ip2), n("ParamSetup3= ", ip3), n("ParamSetup4= ", ip4),
            n("ParamSetup5= ", port), std::string("ParamSetup6=") + (debug ? "TRUE" : "FALSE"),
            std::string("ParamSetup7=") + (invObtu ? "TRUE" : "FALSE"), n("ParamSetup8= ", speed)};
}

// Bytes that look like nothing: every byte value, line breaks, brackets and equals signs.
std::string noise(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    const char specials[] = "[]=\r\n;\0 ";
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        const uint32_t r = x >> 16;
        bytes[i] = r % 4 == 0 ? specials[r / 4 % (sizeof specials - 1)] : static_cast<char>(r & 0xFF);
    }
    return bytes;
}

std::string utf16(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Runs the configuration window of a loaded plug-in and presses OK from another thread.
void confirmConfigWindowOf(PluginLibrary& plugin)
{
    std::thread presser([] {
        for (int i = 0; i < 500; ++i) {
            const HWND window = FindWindowA(nullptr, kCfgCaption);
            if (window != nullptr && IsWindowVisible(window)) {
                PostMessageA(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
                return;
            }
            Sleep(20);
        }
    });
    EXPECT_EQ(plugin.PluginShowCfgWindow(), 1);
    presser.join();
    Sleep(100);   // let the watcher see a box that closed with the window
}

// A host installed in a folder whose name the ANSI code page cannot spell. This program copies
// itself (with the test driver) into such a folder and runs there as the host: told so by an
// environment variable, it opens the camera, confirms the configuration window and reports,
// before any test runs, what the driver received and which boxes appeared.
constexpr wchar_t kHostVariable[] = L"ORVANTELLE_UNUSUAL_FOLDER_HOST";
constexpr wchar_t kReportName[] = L"host_report.txt";

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring executablePathW() { return modulePath<wchar_t>(nullptr).value_or(L""); }

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

bool writeFileW(const std::wstring& path, const void* bytes, size_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    return ok && written == size;
}

std::string readFileW(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(no file)";
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

// The report: the OPEN_Driver parameters, then the texts of the boxes, one a line.
int hostInUnusualFolder()
{
    PluginLibrary plugin;
    if (!plugin.load(PLUGIN_DLL_PATH))
        return 2;
    faults::MessageBoxWatcher watcher;
    watcher.allowCaption(kCfgCaption);
    TD_Reset();
    plugin.PluginOpen();
    std::wstring report;
    for (const std::string& p : openParameters())
        report += wide(p) + L"\n";
    confirmConfigWindowOf(plugin);
    for (const std::wstring& box : watcher.takeSeenWide())
        report += box + L"\n";
    return writeFileW(folderOf(executablePathW()) + kReportName, report.data(), report.size() * sizeof(wchar_t)) ? 0
                                                                                                                 : 3;
}

[[maybe_unused]] const bool gRunsAsHostInUnusualFolder = [] {
    wchar_t value[8] = {};
    if (GetEnvironmentVariableW(kHostVariable, value, static_cast<DWORD>(std::size(value))) == 0)
        return false;
    ExitProcess(static_cast<UINT>(hostInUnusualFolder()));
}();

class SettingsFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        watcher_.allowCaption(kCfgCaption);
        deleteMirror();
        DeleteFileA(pluginIniPath().c_str());
        RemoveDirectoryA(pluginIniPath().c_str());
    }
    void TearDown() override
    {
        deleteMirror();
        SetFileAttributesA(hostFolder().c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesA(pluginIniPath().c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryA(pluginIniPath().c_str());
        DeleteFileA(pluginIniPath().c_str());
    }

    // A fresh plug-in opened against a driver that answers "SUCCES" to everything; the
    // parameters that OPEN_Driver carried show what LoadSettings made of the settings.
    std::vector<std::string> openAndTakeParameters()
    {
        PluginLibrary plugin;
        EXPECT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
        TD_Reset();
        EXPECT_EQ(plugin.PluginOpen(), 1);
        return openParameters();
    }

    void expectNoBox()
    {
        const std::vector<std::string> boxes = watcher_.takeSeen();
        EXPECT_TRUE(boxes.empty()) << "a message box appeared: " << boxes.front();
    }

    // Runs the configuration window of a fresh plug-in and presses OK from another thread.
    // Returns the boxes that appeared meanwhile.
    std::vector<std::string> confirmConfigWindow()
    {
        PluginLibrary plugin;
        EXPECT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
        confirmConfigWindowOf(plugin);
        return watcher_.takeSeen();
    }

    faults::MessageBoxWatcher watcher_;
};

TEST_F(SettingsFaults, GarbageSettingsFile)
{
    const auto defaults = parametersFor(0, 0, 0, 0, 192, false, false, 4);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> want;   // empty: anything, as long as the open survives
    };
    const Case cases[] = {
        {"64 KB of noise", noise(64 * 1024), {}},
        {"values that are no numbers",
         "[Orvantelle]\r\nIP1=abc\r\nIP2=99999999999\r\nIP3= 7 \r\nIP4=0x\r\nPort=\r\nDebug=TRUE\r\n"
         "InvObtu=1\r\nReadSpeed=-\r\n",
         // A refused number counts as an absent key; blanks around a value are not part of it.
         parametersFor(0, 0, 7, 0, 192, false, false, 4)},
        {"a value of 100000 digits", "[Orvantelle]\r\nIP1=" + std::string(100000, '9') + "\r\nIP2=1\r\n",
         parametersFor(0, 1, 0, 0, 192, false, false, 4)},
        {"a line of 100000 characters without an equals sign",
         "[Orvantelle]\r\n" + std::string(100000, 'k') + "\r\nIP4=9\r\n", parametersFor(0, 0, 0, 9, 192, false, false, 4)},
        {"names in other letter cases", "[ORVANTELLE]\r\nip1=10\r\nIp2=1\r\niP3=2\r\nIP4=3\r\nDEBUG=True\r\n",
         parametersFor(10, 1, 2, 3, 192, true, false, 4)},
        {"a section header never closed", "[Orvantelle\r\nIP1=5\r\n", {}},
        {"keys without any section", "IP1=5\r\nIP2=6\r\n", defaults},
        {"an empty file", "", defaults},
        {"zero bytes inside the values", std::string("[Orvantelle]\r\nIP1=1\0" "2\r\nIP2=3\r\n", 27), {}},
        {"a file in UTF-16", utf16("[Orvantelle]\r\nIP1=10\r\nIP2=1\r\nIP3=2\r\nIP4=3\r\nPort=5000\r\n"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faults::writeFile(pluginIniPath(), c.bytes);
        const std::vector<std::string> got = openAndTakeParameters();
        ASSERT_EQ(got.size(), 8u) << "OPEN_Driver carries its eight parameters";
        if (!c.want.empty()) {
            EXPECT_EQ(got, c.want);
        }
        expectNoBox();
        EXPECT_EQ(faults::readFile(pluginIniPath()), c.bytes) << "loading never changes the file";
    }
}

TEST_F(SettingsFaults, MirrorValuesOfTheWrongType)
{
    auto sz = [](const char* name, std::string text) { return RegValue{name, REG_SZ, text + '\0'}; };
    struct Case {
        const char* name;
        std::vector<RegValue> values;
        int ip[4];
    };
    const Case cases[] = {
        {"IP1 a number (REG_DWORD)", {{"IP1", REG_DWORD, std::string("\x0A\0\0\0", 4)}, sz("IP2", "1")}, {0, 0, 0, 0}},
        {"IP2 binary after a good IP1", {sz("IP1", "10"), {"IP2", REG_BINARY, std::string(2000, '\x07')}, sz("IP3", "2")},
         {10, 0, 0, 0}},
        {"IP1 a list of strings (REG_MULTI_SZ)", {{"IP1", REG_MULTI_SZ, std::string("10\0" "20\0\0", 7)}}, {0, 0, 0, 0}},
        {"IP1 of no type (REG_NONE), empty", {{"IP1", REG_NONE, ""}, sz("IP2", "1")}, {0, 0, 0, 0}},
        {"expandable strings are text", {{"IP1", REG_EXPAND_SZ, std::string("10\0", 3)}, sz("IP2", "1")}, {10, 1, 0, 0}},
        {"a string without its zero byte", {{"IP1", REG_SZ, "10"}, {"IP2", REG_SZ, "1"}}, {10, 1, 0, 0}},
        {"text after a zero byte is not read", {{"IP1", REG_SZ, std::string("10\0" "99\0", 6)}}, {10, 0, 0, 0}},
        {"an empty string leaves 0 and goes on", {sz("IP1", ""), sz("IP2", "5")}, {0, 5, 0, 0}},
        {"a string of 5000 characters", {sz("IP1", std::string(4999, '0') + "9"), sz("IP2", "1")}, {9, 1, 0, 0}},
        {"a number too large", {sz("IP1", "4294967296"), sz("IP2", "1")}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileA(pluginIniPath().c_str());   // no file: the address reads 0.0.0.0
        writeMirror(c.values);
        EXPECT_EQ(openAndTakeParameters(), parametersFor(c.ip[0], c.ip[1], c.ip[2], c.ip[3], 192, false, false, 4));
        expectNoBox();
    }
}

// The file cannot be written: the window says so with its own message (or, where the
// platform writes it after all, with none), returns true, and the mirror is written anyway.
TEST_F(SettingsFaults, SettingsFileThatCannotBeWritten)
{
    struct Case {
        const char* name;
        void (*prepare)();
        bool surelyUnwritable;   // false: the platform may let the write through
    };
    const Case cases[] = {
        {"a folder where the file should be", [] { CreateDirectoryA(pluginIniPath().c_str(), nullptr); }, true},
        {"the host's folder marked read-only",
         [] { SetFileAttributesA(hostFolder().c_str(), FILE_ATTRIBUTE_READONLY); }, false},
        {"the file marked read-only",
         [] {
             faults::writeFile(pluginIniPath(), "[Orvantelle]\r\nIP1=1\r\n");
             SetFileAttributesA(pluginIniPath().c_str(), FILE_ATTRIBUTE_READONLY);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        c.prepare();
        const std::vector<std::string> boxes = confirmConfigWindow();
        const std::string written = faults::readFile(pluginIniPath());
        const bool saved = written.find("IP1=192") != std::string::npos;
        if (c.surelyUnwritable) {
            EXPECT_FALSE(saved);
        }
        ASSERT_LE(boxes.size(), 1u);
        if (saved) {
            EXPECT_TRUE(boxes.empty()) << "a box after a save that worked: " << boxes.front();
        } else {
            ASSERT_EQ(boxes.size(), 1u) << "the user must learn that nothing was saved";
            EXPECT_NE(boxes.front().find(kSaveFailure), std::string::npos) << boxes.front();
        }
        std::printf("[ note     ] %s: the file was %s\n", c.name, saved ? "written all the same" : "not written");
        const std::string mirror[] = {mirrorText("IP1"), mirrorText("IP2"), mirrorText("IP3"), mirrorText("IP4")};
        EXPECT_EQ(mirror[0] + "." + mirror[1] + "." + mirror[2] + "." + mirror[3], "192.168.0.200")
            << "the mirror is written whatever became of the file";
    }
}

// Installed in a folder named in Cyrillic or in Japanese, the host's settings file is read (the
// driver receives its address and port, not the registry's and 192) and written (8-bit text, as
// ever); when it cannot be written, the message names its path with every letter.
TEST_F(SettingsFaults, HostInAFolderNamedOutsideTheAnsiCodePage)
{
    const std::wstring testFolder = folderOf(executablePathW());
    struct Case {
        const char* name;
        std::wstring folder;
        bool writable;
    };
    const std::wstring cyrillic = L"\u041E\u0431\u0441\u0435\u0440\u0432\u0430\u0442\u043E\u0440\u0438\u044F";
    const std::wstring japanese = L"\u5929\u6587\u53F0";
    const Case cases[] = {
        {"Cyrillic", cyrillic, true},
        {"Japanese", japanese, true},
        {"Cyrillic, the file cannot be written", cyrillic, false},
        {"Japanese, the file cannot be written", japanese, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deleteMirror();
        const std::wstring folder = testFolder + c.folder + L"\\";
        const std::wstring ini = folder + L"PluginOrvantelle.ini";
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(executablePathW().c_str(), (folder + L"host.exe").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((testFolder + L"CCD_Driver.dll").c_str(), (folder + L"CCD_Driver.dll").c_str(), FALSE));
        const std::string settings = "[Orvantelle]\r\nIP1=10\r\nIP2=1\r\nIP3=2\r\nIP4=3\r\nPort=5000\r\n";
        if (c.writable) {
            ASSERT_TRUE(writeFileW(ini, settings.data(), settings.size()));
        } else {
            ASSERT_TRUE(CreateDirectoryW(ini.c_str(), nullptr));   // the file's place taken
        }

        SetEnvironmentVariableW(kHostVariable, L"1");
        std::wstring commandLine = L"\"" + folder + L"host.exe\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        const BOOL started = CreateProcessW((folder + L"host.exe").c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                            0, nullptr, folder.c_str(), &startup, &process);
        SetEnvironmentVariableW(kHostVariable, nullptr);
        ASSERT_TRUE(started) << "error " << GetLastError();
        EXPECT_EQ(WaitForSingleObject(process.hThread, 60000), WAIT_OBJECT_0);
        WaitForSingleObject(process.hProcess, 60000);
        DWORD exitCode = 1;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(exitCode, 0u) << "the host in the folder did not finish its work";

        const std::string reportBytes = readFileW(folder + kReportName);
        std::wstring report(reportBytes.size() / sizeof(wchar_t), L'\0');
        std::memcpy(report.data(), reportBytes.data(), report.size() * sizeof(wchar_t));
        std::wstring want;
        const auto parameters = c.writable ? parametersFor(10, 1, 2, 3, 5000, false, false, 4)
                                           : parametersFor(0, 0, 0, 0, 192, false, false, 4);
        for (const std::string& p : parameters)
            want += wide(p) + L"\n";
        if (!c.writable) {
            wchar_t prefix[128] = {};
            MultiByteToWideChar(CP_ACP, 0, kSaveFailure, -1, prefix, static_cast<int>(std::size(prefix)));
            want += prefix + ini + L"\n";
        }
        EXPECT_EQ(report, want) << "the host's report: OPEN_Driver's parameters, then the boxes";

        if (c.writable) {
            EXPECT_EQ(readFileW(ini), settings + "Debug=False\r\nInvObtu=False\r\nReadSpeed=4\r\n")
                << "the file as the window saved it, in 8-bit text";
        }
        for (const wchar_t* name :
             {L"host.exe", L"CCD_Driver.dll", kReportName, L"PluginOrvantelle.ini", L"SpyOrvantelle.log"})
            DeleteFileW((folder + name).c_str());
        RemoveDirectoryW(ini.c_str());
        RemoveDirectoryW(folder.c_str());
    }
}

} // namespace
}   // namespace orvantelle
