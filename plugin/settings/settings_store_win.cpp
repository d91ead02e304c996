// The settings store on Windows: the profile functions for the settings file beside the host
// executable, and the registry functions for the mirror under HKEY_CURRENT_USER.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/module_path.h"
#include "common/unique_handle.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "settings/settings_transfer.h"
#include "util/ansi_text.h"

namespace orvantelle {

namespace {

// The settings file's path, or why there is none.
struct SettingsPath {
    std::wstring path;
    const char* problem = nullptr;
};

// The profile functions in their wide form, so that the file's path may name any folder. What
// goes into the file and comes out of it stays 8-bit text: keys and values are handed over in
// the ANSI code page, and a file that does not exist yet is created as 8-bit text.
class WindowsSettingsMedium final : public SettingsMedium {
public:
    explicit WindowsSettingsMedium(SettingsPath path) : path_(std::move(path)), section_(wideFromAnsi(kSettingsSection))
    {}

    const char* pathProblem() const override { return path_.problem; }

    std::optional<std::string> readFileKey(const char* key, const char* fallback) override
    {
        if (path_.path.empty())
            return fallback;
        const std::wstring wideKey = wideFromAnsi(key);
        const std::wstring wideFallback = wideFromAnsi(fallback);
        // The profile functions cut a value that does not fit and say so by a length of
        // size - 1: grow until the whole value fits, up to the cap and one character more, so
        // that a value past the cap shows as such.
        constexpr size_t kLargest = kSettingsValueReadCap + 2;
        std::vector<wchar_t> buffer(256);
        for (;;) {
            const DWORD n =
                GetPrivateProfileStringW(section_.c_str(), wideKey.c_str(), wideFallback.c_str(), buffer.data(),
                                         static_cast<DWORD>(buffer.size()), path_.path.c_str());
            if (n + 1 < buffer.size())
                return ansiFromWide(std::wstring_view(buffer.data(), n));
            if (buffer.size() >= kLargest)
                return std::nullopt;
            buffer.resize(std::min(buffer.size() * 4, kLargest));
        }
    }

    bool writeFileKey(const char* key, const char* value) override
    {
        return !path_.path.empty()
            && WritePrivateProfileStringW(section_.c_str(), wideFromAnsi(key).c_str(), wideFromAnsi(value).c_str(),
                                          path_.path.c_str())
            != 0;
    }

    bool flushFile() override
    {
        return !path_.path.empty() && WritePrivateProfileStringW(nullptr, nullptr, nullptr, path_.path.c_str()) != 0;
    }

    bool openMirrorForReading() override
    {
        // Reading needs no more than the right to query values: a key that the user may only
        // read still serves the fallback.
        key_.reset();
        return RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKeyPath, 0, KEY_QUERY_VALUE, key_.put()) == ERROR_SUCCESS;
    }

    bool openMirrorForWriting() override
    {
        key_.reset();
        return RegCreateKeyExA(HKEY_CURRENT_USER, kMirrorKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE, nullptr, key_.put(), nullptr) == ERROR_SUCCESS;
    }

    MirrorValue readMirrorValue(const char* name) override
    {
        if (!key_)
            return {};
        DWORD type = 0;
        DWORD size = 0;
        LONG status = RegQueryValueExA(key_.get(), name, nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND)
            return {};
        if (status != ERROR_SUCCESS)
            return {MirrorValue::Kind::Error, {}};
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return {MirrorValue::Kind::Error, {}};
        // The value may change between the two calls: ask again while it has grown. A value
        // stored longer than the cap (and its zero byte) is not read at all.
        constexpr DWORD kLargest = kSettingsValueReadCap + 1;
        std::vector<char> data;
        do {
            if (size > kLargest)
                return {MirrorValue::Kind::TooLong, {}};
            data.resize(size + 1);
            size = static_cast<DWORD>(data.size());
            status = RegQueryValueExA(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        } while (status == ERROR_MORE_DATA);
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return {MirrorValue::Kind::Error, {}};
        // A stored string need not end in a zero byte; the text ends at the first one.
        std::string text(data.data(), size);
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        if (text.size() > kSettingsValueReadCap)
            return {MirrorValue::Kind::TooLong, {}};
        return {MirrorValue::Kind::Text, std::move(text)};
    }

    bool writeMirrorValue(const char* name, const char* text) override
    {
        const DWORD size = static_cast<DWORD>(std::char_traits<char>::length(text) + 1);   // with its zero
        return key_ && RegSetValueExA(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size)
            == ERROR_SUCCESS;
    }

    void closeMirror() override { key_.reset(); }

private:
    SettingsPath path_;
    std::wstring section_;
    UniqueKey key_;
};

SettingsPath findSettingsPath()
{
    // Wide: the ANSI form would give "?" for every letter of the folder's name outside the code
    // page.
    const std::optional<std::wstring> executable = modulePath<wchar_t>(nullptr);
    if (!executable)
        return {{}, "the host executable's path cannot be read"};
    std::wstring path = settingsPathBeside(*executable);
    if (path.empty())
        return {{}, "the host executable's path names no folder"};
    return {std::move(path), nullptr};
}
} // namespace

std::wstring settingsFilePath() { return findSettingsPath().path; }

void LoadSettings(PluginSettings& settings)
{
    WindowsSettingsMedium medium(findSettingsPath());
    loadSettingsFrom(medium, settings);
}

bool SaveSettings(const PluginSettings& settings)
{
    WindowsSettingsMedium medium(findSettingsPath());
    return saveSettingsTo(medium, settings);
}
}   // namespace orvantelle
