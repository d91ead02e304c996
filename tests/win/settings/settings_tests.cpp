// LoadSettings and SaveSettings with the real profile and registry functions: the INI file
// beside this program and the mirror key under HKEY_CURRENT_USER.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host_folder.h"
#include "plugin_session.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "state/plugin_state.h"

namespace orvantelle {

namespace {

// SetUp and TearDown delete this key for the account that runs the tests, so anything that account
// had stored in it is gone after a run.
constexpr char kMirrorKey[] = "Software\\Kestrova";
// No expected record in this file holds -9, so a number that LoadSettings leaves unwritten fails
// the comparison. Debug and InvObtu start at 1, so the cases that expect 0 show that they are
// written too.
constexpr PluginSettings kNoise{-9, -9, -9, -9, -9, 1, 1, -9};

std::string show(const PluginSettings& s)
{
    return std::to_string(s.IP1) + "." + std::to_string(s.IP2) + "." + std::to_string(s.IP3) + "."
        + std::to_string(s.IP4) + " port " + std::to_string(s.Port) + " debug " + std::to_string(s.Debug)
        + " invobtu " + std::to_string(s.InvObtu) + " speed " + std::to_string(s.ReadSpeed);
}

const std::string& iniPath()
{
    // The name is appended directly, so hostFolder() has to end with a separator. The string is
    // built at the first call and lives as long as the program, which keeps the returned reference
    // valid.
    static const std::string path = hostFolder() + "PluginOrvantelle.ini";
    return path;
}

// Widens character by character without decoding a code page, so the comparison with
// settingsFilePath() holds only while the program's folder has a plain ASCII path.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// True for a folder as well as for a file, since both have attributes.
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void writeFile(const std::string& bytes)
{
    // Binary mode keeps each "\r\n" of the cases as written instead of turning it into "\r\r\n".
    // The stream closes on return, so the file is complete before LoadSettings opens it.
    std::ofstream out(iniPath(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile()
{
    std::ifstream in(iniPath(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A missing file gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits the file at line feeds and drops carriage returns and empty lines, so "a\r\n\r\nb" gives
// "a" and "b". Comparisons thus check content and order, not blank lines.
std::vector<std::string> fileLines()
{
    std::vector<std::string> lines;
    const std::string text = readFile();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed ends at the end of the text; start then lands one past
        // it and the loop stops.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void removeFileOrFolder()
{
    // A read-only attribute would make DeleteFileA fail. DeleteFileA does not remove folders,
    // hence the RemoveDirectoryA after it for the case that puts a folder here; the call that does
    // not apply simply fails.
    SetFileAttributesA(iniPath().c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(iniPath().c_str());
    RemoveDirectoryA(iniPath().c_str());
}

// Removes the mirror key, also when a case left a link in its place.
void removeMirror()
{
    using NtDeleteKeyFn = LONG(WINAPI*)(HANDLE);
    // NtDeleteKey deletes whatever key the handle stands for, so the link itself goes and not its
    // target. It is looked up at run time in ntdll.dll, which is loaded in every Windows process.
    auto ntDeleteKey = reinterpret_cast<NtDeleteKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
    HKEY key = nullptr;
    // Without REG_OPTION_OPEN_LINK the open would follow the link of blockMirror() to its missing
    // target and fail, leaving the link in place for the next case. NtDeleteKey needs the DELETE
    // right.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKey, REG_OPTION_OPEN_LINK, DELETE | KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        ntDeleteKey(key);
        RegCloseKey(key);
    }
}

bool mirrorExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void setMirrorValue(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    // Creates the key when it is missing and opens it otherwise. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts bytes and is stored as given, so the caller decides whether a text has its
    // terminating zero. EXPECT, not ASSERT, so that the key is still closed after a failure.
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void setMirrorText(const char* name, const char* text)
{
    // One more than the length, to store the terminating zero: "10" takes 3 bytes.
    setMirrorValue(name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

struct StoredValue {
    DWORD type = 0;
    std::string bytes;
};

// Empty when the key cannot be opened, when the value is missing, and also when it is larger than
// the 256-byte buffer.
std::optional<StoredValue> mirrorValue(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char data[256];
    DWORD size = sizeof data;
    StoredValue v;
    const LONG status = RegQueryValueExA(key, name, nullptr, &v.type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    // Copies by size, so a terminating zero stays part of the bytes and a test can see whether it
    // was stored: "192" comes back as 4 bytes.
    v.bytes.assign(data, size);
    return v;
}

// A volatile link to a key that cannot exist: the mirror key can then be neither opened nor
// created, as for a user without the rights to it.
void blockMirror()
{
    // A volatile key is kept in memory only, so a run that breaks off before TearDown does not
    // write the link to disk.
    HKEY link = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr),
              ERROR_SUCCESS);
    const wchar_t target[] = L"\\Registry\\Nowhere\\Kestrova";
    // A link target is a native registry path stored without its terminating zero: 26 characters,
    // thus 52 of the array's 54 bytes.
    EXPECT_EQ(RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target),
                             static_cast<DWORD>(sizeof target - sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(link);
    HKEY probe = nullptr;
    // Proves that the block works; if the key could still be created, the test that relies on it
    // would check nothing.
    ASSERT_NE(RegCreateKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &probe, nullptr),
              ERROR_SUCCESS)
        << "the blocked key could be created after all";
}

// The cases share one file and one registry key, so each starts and ends without them. Clearing
// beforehand also covers leftovers of a run that was broken off. Two runs at once under the same
// account would disturb each other.
class SettingsStore : public testing::Test {
protected:
    void SetUp() override
    {
        removeFileOrFolder();
        removeMirror();
    }
    void TearDown() override
    {
        removeFileOrFolder();
        removeMirror();
    }
};

TEST_F(SettingsStore, FileIsBesideTheExecutableNotInTheCurrentDirectory)
{
    EXPECT_TRUE(settingsFilePath() == wide(iniPath()));
    const std::string sub = hostFolder() + "elsewhere";
    CreateDirectoryA(sub.c_str(), nullptr);
    // The current directory belongs to the whole process. It is moved so that a path relative to
    // it would differ from the one beside the program, and the save below would land in the wrong
    // folder.
    ASSERT_TRUE(SetCurrentDirectoryA(sub.c_str()));
    EXPECT_TRUE(settingsFilePath() == wide(iniPath()));
    EXPECT_TRUE(SaveSettings(kLoadTimeSettings));
    // Must come before the RemoveDirectoryA below, since Windows does not remove a folder that is
    // a process's current directory.
    SetCurrentDirectoryA(hostFolder().c_str());
    EXPECT_TRUE(exists(iniPath()));
    EXPECT_FALSE(exists(sub + "\\PluginOrvantelle.ini"));
    // Deletes a file that a wrong save would have left, because RemoveDirectoryA takes only an
    // empty folder.
    DeleteFileA((sub + "\\PluginOrvantelle.ini").c_str());
    RemoveDirectoryA(sub.c_str());
}

TEST_F(SettingsStore, NoFileAndNoKey)
{
    PluginSettings s = kNoise;
    LoadSettings(s);
    EXPECT_EQ(show(s), show(PluginSettings{0, 0, 0, 0, 192, 0, 0, 4}));
    EXPECT_FALSE(exists(iniPath())) << "loading created the settings file";
    EXPECT_FALSE(mirrorExists()) << "loading created the mirror key";
}

TEST_F(SettingsStore, RegistryFallback)
{
    struct Value {
        const char* name;
        DWORD type;
        std::string bytes;   // as stored, zero bytes included
    };
    auto sz = [](const char* name, const char* text) { return Value{name, REG_SZ, std::string(text) + '\0'}; };
    const DWORD one = 1;
    struct Case {
        const char* what;
        std::vector<Value> values;
        PluginSettings want;
    };
    const Case cases[] = {
        {"four texts", {sz("IP1", "10"), sz("IP2", "1"), sz("IP3", "2"), sz("IP4", "3")}, {10, 1, 2, 3, 192, 0, 0, 4}},
        {"empty text skipped, letter ends it", {sz("IP1", "10"), sz("IP2", ""), sz("IP3", "x"), sz("IP4", "4")},
         {10, 0, 0, 0, 192, 0, 0, 4}},
        {"integer type ends it at once",
         {{"IP1", REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4)}, sz("IP2", "1"), sz("IP3", "2")},
         {0, 0, 0, 0, 192, 0, 0, 4}},
        {"binary type after a text", {sz("IP1", "10"), {"IP2", REG_BINARY, "12"}, sz("IP3", "2")},
         {10, 0, 0, 0, 192, 0, 0, 4}},
        {"expandable string", {{"IP1", REG_EXPAND_SZ, std::string("12") + '\0'}, sz("IP4", "5")}, {12, 0, 0, 5, 192, 0, 0, 4}},
        {"stored without its zero", {{"IP1", REG_SZ, "77"}, {"IP2", REG_SZ, "88"}}, {77, 88, 0, 0, 192, 0, 0, 4}},
        {"text ends at the first zero", {{"IP1", REG_SZ, std::string("5\0" "99", 4)}}, {5, 0, 0, 0, 192, 0, 0, 4}},
        {"missing values", {sz("IP3", "9")}, {0, 0, 9, 0, 192, 0, 0, 4}},
        {"hexadecimal and signs", {sz("IP1", "$A"), sz("IP2", "-1"), sz("IP3", "+3"), sz("IP4", "0x10")},
         {10, -1, 3, 16, 192, 0, 0, 4}},
        {"key without values", {}, {0, 0, 0, 0, 192, 0, 0, 4}},
    };
    for (const Case& c : cases) {
        removeMirror();
        HKEY key = nullptr;
        // Creates the key even for a case without values, which is different from having no key.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        for (const Value& v : c.values)
            setMirrorValue(v.name, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size()));
        PluginSettings s = kNoise;
        LoadSettings(s);
        EXPECT_EQ(show(s), show(c.want)) << c.what;
    }
    EXPECT_FALSE(exists(iniPath()));
}

TEST_F(SettingsStore, NonZeroAddressInTheFileSkipsTheRegistry)
{
    writeFile("[Orvantelle]\r\nIP1=0\r\nIP2=0\r\nIP3=7\r\nIP4=0\r\n");
    setMirrorText("IP1", "10");
    setMirrorText("IP2", "1");
    PluginSettings s = kNoise;
    LoadSettings(s);
    EXPECT_EQ(show(s), show(PluginSettings{0, 0, 7, 0, 192, 0, 0, 4}));
}

TEST_F(SettingsStore, TextsOfTheFile)
{
    struct Case {
        const char* what;
        const char* file;
        PluginSettings want;
    };
    // Numbers must fit 32 signed bits: 2147483648 is one too large, so Port falls back to 192,
    // while -2147483648 just fits and is kept. A refused number affects its own key only.
    const Case cases[] = {
        {"names without regard to case, blanks around values",
         "[orvantelle]\r\nip1 = 10\r\nIP2=1\r\nIp3=2\r\nIP4=3\r\nport=  5000  \r\nDEBUG=True\r\ninvobtu= True\r\nREADSPEED=500\r\n",
         {10, 1, 2, 3, 5000, 1, 1, 500}},
        {"switches only for exactly True", "[Orvantelle]\r\nIP1=1\r\nDebug=true\r\nInvObtu=TRUE\r\n",
         {1, 0, 0, 0, 192, 0, 0, 4}},
        {"switches 1 and empty", "[Orvantelle]\r\nIP1=1\r\nDebug=1\r\nInvObtu=\r\n", {1, 0, 0, 0, 192, 0, 0, 4}},
        {"refused numbers take their key's default",
         "[Orvantelle]\r\nIP1=1\r\nIP2=two\r\nPort=\r\nReadSpeed=4 5\r\n", {1, 0, 0, 0, 192, 0, 0, 4}},
        {"a number too large", "[Orvantelle]\r\nIP1=1\r\nPort=2147483648\r\nReadSpeed=-2147483648\r\n",
         {1, 0, 0, 0, 192, 0, 0, INT32_MIN}},
        {"other sections are not read", "[Other]\r\nIP1=5\r\nPort=1\r\n[Orvantelle]\r\nIP4=4\r\n[More]\r\nDebug=True\r\n",
         {0, 0, 0, 4, 192, 0, 0, 4}},
        {"section missing", "[Something]\r\nIP1=5\r\n", {0, 0, 0, 0, 192, 0, 0, 4}},
    };
    for (const Case& c : cases) {
        writeFile(c.file);
        PluginSettings s = kNoise;
        LoadSettings(s);
        EXPECT_EQ(show(s), show(c.want)) << c.what;
        EXPECT_EQ(readFile(), c.file) << c.what << ": loading changed the file";
    }
}

TEST_F(SettingsStore, SaveWritesEightLinesThenTheMirror)
{
    EXPECT_TRUE(SaveSettings(kLoadTimeSettings));
    const std::vector<std::string> want = {"[Orvantelle]", "IP1=192", "IP2=168", "IP3=0", "IP4=200",
                                           "Port=192", "Debug=False", "InvObtu=False", "ReadSpeed=4"};
    EXPECT_EQ(fileLines(), want);
    const std::pair<const char*, const char*> mirrored[] = {{"IP1", "192"}, {"IP2", "168"}, {"IP3", "0"}, {"IP4", "200"}};
    for (const auto& [name, text] : mirrored) {
        const std::optional<StoredValue> v = mirrorValue(name);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(v->type, static_cast<DWORD>(REG_SZ)) << name;
        EXPECT_EQ(v->bytes, std::string(text) + '\0') << name << ": stored with its terminating zero";
    }
    // Only the four address parts are mirrored, so a load that falls back to the registry can
    // recover nothing else.
    for (const char* notMirrored : {"Port", "Debug", "InvObtu", "ReadSpeed"})
        EXPECT_FALSE(mirrorValue(notMirrored)) << notMirrored;
}

TEST_F(SettingsStore, SaveKeepsOtherSectionsAndKeys)
{
    writeFile("[Other]\r\nA=1\r\n[Orvantelle]\r\nExtra=x\r\nIP1=5\r\n");
    EXPECT_TRUE(SaveSettings(PluginSettings{-1, 2, 3, 4, 5, 1, 0, 150}));
    PluginSettings s = kNoise;
    LoadSettings(s);
    EXPECT_EQ(show(s), show(PluginSettings{-1, 2, 3, 4, 5, 1, 0, 150}));
    char value[64];
    // The empty default makes a lost entry read as "", which fails the comparison.
    GetPrivateProfileStringA("Other", "A", "", value, sizeof value, iniPath().c_str());
    EXPECT_STREQ(value, "1");
    GetPrivateProfileStringA("Orvantelle", "Extra", "", value, sizeof value, iniPath().c_str());
    EXPECT_STREQ(value, "x");
    GetPrivateProfileStringA("Orvantelle", "Debug", "", value, sizeof value, iniPath().c_str());
    EXPECT_STREQ(value, "True");
}

TEST_F(SettingsStore, SaveThenLoadGivesBackTheSameRecord)
{
    const PluginSettings records[] = {
        kLoadTimeSettings,
        {10, 1, 2, 3, 5000, 1, 0, 150},
        {0, 0, 0, 0, 0, 0, 1, 0},
        {INT32_MIN, INT32_MAX, 255, 256, 65535, 1, 1, 500},
    };
    for (const PluginSettings& r : records) {
        ASSERT_TRUE(SaveSettings(r)) << show(r);
        PluginSettings back = kNoise;
        LoadSettings(back);
        EXPECT_EQ(show(back), show(r));
    }
}

TEST_F(SettingsStore, FileThatCannotBeWritten)
{
    struct Case {
        const char* what;
        bool folderInPlace;   // otherwise the file is held open by another, without sharing
    };
    for (const Case& c : {Case{"a folder of that name", true}, Case{"a locked file", false}}) {
        // The first case leaves a folder under the file's name and a written mirror; with either
        // in place the second would not test the lock or the mirror write.
        removeFileOrFolder();
        removeMirror();
        HANDLE lock = INVALID_HANDLE_VALUE;
        if (c.folderInPlace) {
            ASSERT_TRUE(CreateDirectoryA(iniPath().c_str(), nullptr));
        } else {
            // Share mode 0 makes further opens of the file fail, even those from this same
            // process.
            lock = CreateFileA(iniPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        }
        EXPECT_FALSE(SaveSettings(PluginSettings{10, 1, 2, 3, 5, 0, 0, 4})) << c.what;
        // The mirror must hold the new address although the file failed: SaveSettings reports the
        // file's failure but still writes the registry.
        const std::optional<StoredValue> ip4 = mirrorValue("IP4");
        ASSERT_TRUE(ip4) << c.what << ": the mirror was not written";
        EXPECT_EQ(ip4->bytes, std::string("3") + '\0');
        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);
    }
}

// What the real profile and registry functions deliver at the cap and one character past it.
TEST_F(SettingsStore, ValuesAtTheReadCapAndPastIt)
{
    const std::string cap = std::to_string(kSettingsValueReadCap);
    // Pads with zeros on the left, so the length changes but not the number: endingIn(6, "5000")
    // is "005000". A Port cut at the cap would read as 500, which tells cutting apart from the
    // expected default 192. The length must not be less than the number's own.
    auto endingIn = [](size_t length, const std::string& number) {
        return std::string(length - number.size(), '0') + number;
    };
    struct Case {
        const char* what;
        std::string file;
        std::string mirrorIP1;   // empty: no mirror
        PluginSettings want;
        // The exact trace lines the load must write, none if empty. For the overlong mirror value
        // they are the only evidence: cut at the cap it would be all zeros, the same address as
        // when it is refused.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Port at the cap",
         "[Orvantelle]\r\nIP1=1\r\nPort=" + endingIn(kSettingsValueReadCap, "5000") + "\r\nDebug=True\r\n",
         "",
         {1, 0, 0, 0, 5000, 1, 0, 4},
         {}},
        {"Port one past the cap",
         "[Orvantelle]\r\nIP1=1\r\nPort=" + endingIn(kSettingsValueReadCap + 1, "5000") + "\r\nDebug=True\r\n",
         "",
         {1, 0, 0, 0, 192, 1, 0, 4},
         {"Settings value Port is longer than " + cap + " characters: its default 192 is used"}},
        {"blanks around a value are no part of it",
         "[Orvantelle]\r\nIP1=  " + endingIn(kSettingsValueReadCap, "77") + "  \r\n",
         "",
         {77, 0, 0, 0, 192, 0, 0, 4},
         {}},
        {"a mirror value at the cap",
         "[Orvantelle]\r\nDebug=True\r\n",
         endingIn(kSettingsValueReadCap, "9"),
         {9, 0, 0, 0, 192, 1, 0, 4},
         {}},
        {"a mirror value one past the cap",
         "[Orvantelle]\r\nDebug=True\r\n",
         endingIn(kSettingsValueReadCap + 1, "9"),
         {0, 0, 0, 0, 192, 1, 0, 4},
         {"Registry value IP1 is longer than " + cap + " characters: the address fallback ends"}},
    };
    for (const Case& c : cases) {
        removeMirror();
        writeFile(c.file);
        if (!c.mirrorIP1.empty())
            setMirrorText("IP1", c.mirrorIP1.c_str());
        // The lines are compared as a whole, so one left over from earlier would fail the case.
        DeleteFileA("SpyOrvantelle.log");
        PluginSettings s = kNoise;
        LoadSettings(s);
        EXPECT_EQ(show(s), show(c.want)) << c.what;
        EXPECT_EQ(traceLines(), c.lines) << c.what;
        clearTraceLog();
    }
}

TEST_F(SettingsStore, MirrorThatCannotBeCreated)
{
    // The link stays until TearDown, so it blocks both the save and the load that follows.
    blockMirror();
    EXPECT_TRUE(SaveSettings(PluginSettings{10, 1, 2, 3, 5, 0, 1, 4})) << "the file alone decides";
    const std::vector<std::string> want = {"[Orvantelle]", "IP1=10", "IP2=1", "IP3=2", "IP4=3",
                                           "Port=5", "Debug=False", "InvObtu=True", "ReadSpeed=4"};
    EXPECT_EQ(fileLines(), want);

    // Loading an all-zero address with the key out of reach: the address stays 0.0.0.0.
    writeFile("[Orvantelle]\r\nPort=6\r\n");
    PluginSettings s = kNoise;
    LoadSettings(s);
    EXPECT_EQ(show(s), show(PluginSettings{0, 0, 0, 0, 6, 0, 0, 4}));
}

} // namespace
}   // namespace orvantelle
