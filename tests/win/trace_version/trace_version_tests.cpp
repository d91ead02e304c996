// The trace's first line as the plug-in writes it after a load, with debugging on: the release,
// the local date, the Windows as the system reports it (not as a host without a manifest is
// told), and the host's path, which for a folder outside the code page marks each character the
// code page lacks.
//
// The program is also the host of the second test: run as "trace_version_tests --host" from a
// copy in such a folder, it opens the plug-in there and writes what the version functions told it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/module_path.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"
#include "release_line.h"

namespace orvantelle {

namespace {
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
using WineGetVersionFunction = const char*(CDECL*)();

template <typename Function>
Function ntdllFunction(const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

std::string versionText(const OSVERSIONINFOEXW& info)
{
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "."
        + std::to_string(info.dwBuildNumber);
}

// "Windows a.b.c[ Service Pack n][ (Wine x)]" as this process's system reports it.
std::string systemWindowsText()
{
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(ntdllFunction<RtlGetVersionFunction>("RtlGetVersion")(reinterpret_cast<OSVERSIONINFOW*>(&info)), 0);
    std::string text = "Windows " + versionText(info);
    char servicePack[128] = "";
    WideCharToMultiByte(CP_ACP, 0, info.szCSDVersion, -1, servicePack, sizeof servicePack, nullptr, nullptr);
    if (servicePack[0] != '\0')
        text += std::string(" ") + servicePack;
    if (const auto wine = ntdllFunction<WineGetVersionFunction>("wine_get_version"))
        text += std::string(" (Wine ") + wine() + ")";
    return text;
}

std::string dateText(const SYSTEMTIME& t)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
    return text;
}

std::string readAll(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The first line of a trace, its time stamp and CR LF off; empty when there is none.
std::string firstLineText(const std::string& log)
{
    const size_t end = log.find("\r\n");
    if (end == std::string::npos || end < 9)
        return {};
    return log.substr(9, end - 9);
}

bool underWine() { return ntdllFunction<WineGetVersionFunction>("wine_get_version") != nullptr; }

// A folder whose name holds a letter of the code page (o circumflex), letters it lacks (L with
// stroke, z acute), and one of another script.
const wchar_t kFolderName[] = L"H\u00F4te \u0141\u00F3d\u017A \u661F";
const char kFolderInTrace[] = "H\xF4te <U+0141>\xF3"
                              "d<U+017A> <U+661F>";
const wchar_t kHostName[] = L"version_host.exe";
}

TEST(TraceVersionLine, NamesTheReleaseTheDateTheWindowsAndTheHost)
{
    writeSettings();   // Debug on
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    EXPECT_EQ(plugin.PluginOpen(), 0) << "no driver beside this host";
    GetLocalTime(&after);
    const std::string line = firstLineText(readAll(L"SpyOrvantelle.log"));
    const std::string host = modulePath(nullptr).value_or("?");
    const std::string rest = ", " + systemWindowsText() + ", host " + host;
    // The date of the moment the line was written: a test that runs over midnight sees either.
    EXPECT_TRUE(line == kReleaseLine + ", " + dateText(before) + rest
                || line == kReleaseLine + ", " + dateText(after) + rest)
        << "line:  " << line << "\nwant:  " << kReleaseLine << ", " << dateText(after) << rest;
}

// The copy of this program runs as the Windows of Wine's newer versions (Wine's setting for one
// program), where a host without a manifest is told 6.2; the line says what the system is.
TEST(TraceVersionLine, TellsTheRealWindowsAndMarksWhatTheCodePageLacks)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the marks below are those of code page 1252; this system's is " << GetACP();
    const std::optional<std::wstring> self = modulePath<wchar_t>(nullptr);
    ASSERT_TRUE(self.has_value());
    const std::wstring folder = self->substr(0, self->find_last_of(L'\\') + 1) + kFolderName;
    const std::wstring host = folder + L"\\" + kHostName;
    CreateDirectoryW(folder.c_str(), nullptr);
    DeleteFileW((folder + L"\\SpyOrvantelle.log").c_str());
    ASSERT_TRUE(CopyFileW(self->c_str(), host.c_str(), FALSE)) << GetLastError();

    const std::wstring appKey = std::wstring(L"Software\\Wine\\AppDefaults\\") + kHostName;
    if (underWine()) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, appKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const wchar_t version[] = L"win10";
        RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
        RegCloseKey(key);
    }
    std::wstring command = L"\"" + host + L"\" --host";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(host.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        folder.c_str(), &startup, &process);
    DWORD status = 99;
    if (started) {
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (underWine())
        RegDeleteKeyW(HKEY_CURRENT_USER, appKey.c_str());
    ASSERT_TRUE(started) << GetLastError();
    ASSERT_EQ(status, 0u) << "the host in the folder";

    // What the copy was told: "<RtlGetVersion> <GetVersionEx>".
    const std::string told = readAll(folder + L"\\versions.txt");
    const std::string real = told.substr(0, told.find(' '));
    const std::string compatible = told.substr(told.find(' ') + 1);
    if (underWine()) {
        EXPECT_EQ(real.rfind("10.0.", 0), 0u) << "Wine's setting for the copy: " << told;
    }
    const std::string line = firstLineText(readAll(folder + L"\\SpyOrvantelle.log"));
    EXPECT_NE(line.find(", Windows " + real), std::string::npos) << line << "\ntold: " << told;
    if (compatible != real) {
        EXPECT_EQ(line.find(", Windows " + compatible + " "), std::string::npos)
            << "not what a host without a manifest is told: " << line;
    }
    const std::string hostInTrace = modulePath(nullptr).value_or("?");
    const std::string wantHost =
        hostInTrace.substr(0, hostInTrace.find_last_of('\\') + 1) + kFolderInTrace + "\\version_host.exe";
    EXPECT_EQ(line.substr(line.find(", host ") + 7), wantHost);
}
}   // namespace orvantelle
using namespace orvantelle;

namespace {
// The host in the folder: settings beside it (through the wide functions: the folder's name is
// outside the code page), the plug-in opened once, and what the version functions told it.
int runAsHost()
{
    const std::optional<std::wstring> self = modulePath<wchar_t>(nullptr);
    if (!self)
        return 2;
    const std::wstring ini = self->substr(0, self->find_last_of(L'\\') + 1) + L"PluginOrvantelle.ini";
    const wchar_t* keys[][2] = {{L"IP1", L"10"},    {L"IP2", L"1"},      {L"IP3", L"2"},         {L"IP4", L"3"},
                                {L"Port", L"5000"}, {L"Debug", L"True"}, {L"InvObtu", L"False"}, {L"ReadSpeed", L"7"}};
    for (const auto& key : keys)
        WritePrivateProfileStringW(L"Orvantelle", key[0], key[1], ini.c_str());
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini.c_str());

    OSVERSIONINFOEXW real{};
    real.dwOSVersionInfoSize = sizeof real;
    ntdllFunction<RtlGetVersionFunction>("RtlGetVersion")(reinterpret_cast<OSVERSIONINFOW*>(&real));
    OSVERSIONINFOEXW compatible{};
    compatible.dwOSVersionInfoSize = sizeof compatible;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&compatible));
#pragma GCC diagnostic pop
    std::ofstream(L"versions.txt", std::ios::binary) << versionText(real) << ' ' << versionText(compatible);

    PluginLibrary plugin;
    if (!plugin.load(PLUGIN_DLL_PATH))
        return 3;
    plugin.PluginOpen();   // no driver here: it fails, after its lines
    return 0;
}
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--host")
        return runAsHost();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
