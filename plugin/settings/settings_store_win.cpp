// The settings store on Windows: the profile functions for the settings file beside the host
// executable, and the registry functions for the mirror under HKEY_CURRENT_USER.
#include <windows.h>

#include <string>
#include <vector>

#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "settings/settings_transfer.h"
#include "util/unique_handle.h"

namespace {

class WindowsSettingsMedium final : public SettingsMedium {
public:
    explicit WindowsSettingsMedium(std::string path) : path_(std::move(path)) {}

    std::string readFileKey(const char* key, const char* fallback) override
    {
        if (path_.empty())
            return fallback;
        // The profile functions cut a value that does not fit and say so by a length of
        // size - 1: grow until the whole value fits.
        std::vector<char> buffer(256);
        for (;;) {
            const DWORD n = GetPrivateProfileStringA(kSettingsSection, key, fallback, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()), path_.c_str());
            if (n < buffer.size() - 1 || buffer.size() >= 1u << 20)
                return std::string(buffer.data(), n);
            buffer.resize(buffer.size() * 4);
        }
    }

    bool writeFileKey(const char* key, const char* value) override
    {
        return !path_.empty() && WritePrivateProfileStringA(kSettingsSection, key, value, path_.c_str()) != 0;
    }

    bool flushFile() override
    {
        return !path_.empty() && WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str()) != 0;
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
        // The value may change between the two calls: ask again while it has grown.
        std::vector<char> data;
        do {
            data.resize(size + 1);
            size = static_cast<DWORD>(data.size());
            status = RegQueryValueExA(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        } while (status == ERROR_MORE_DATA);
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return {MirrorValue::Kind::Error, {}};
        // A stored string need not end in a zero byte; the text ends at the first one.
        std::string text(data.data(), size);
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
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
    std::string path_;
    UniqueKey key_;
};

} // namespace

std::string settingsFilePath()
{
    // Paths may be longer than MAX_PATH; a full buffer means the path was cut.
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return settingsPathBeside(std::string_view(buffer.data(), n));
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

void LoadSettings(PluginSettings& settings)
{
    WindowsSettingsMedium medium(settingsFilePath());
    loadSettingsFrom(medium, settings);
}

bool SaveSettings(const PluginSettings& settings)
{
    WindowsSettingsMedium medium(settingsFilePath());
    return saveSettingsTo(medium, settings);
}
