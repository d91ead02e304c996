#include "settings/settings_keys.h"

#include "util/parse_integer.h"

namespace orvantelle {

bool readSwitch(std::string_view text)
{
    return text == "True";
}

const char* switchText(bool on)
{
    return on ? "True" : "False";
}

std::string decimalText(int32_t value)
{
    return std::to_string(value);
}

std::string settingText(const PluginSettings& settings, const SettingKey& key)
{
    if (key.flag != nullptr)
        return switchText(settings.*key.flag != 0);
    return decimalText(settings.*key.number);
}

void applySettingText(PluginSettings& settings, const SettingKey& key, std::string_view text)
{
    if (key.flag != nullptr) {
        settings.*key.flag = toBoolean(readSwitch(text));
        return;
    }
    // A value that is no number (an empty one, letters, a number too large) is taken as if the
    // key were absent: the record then holds what a fresh installation would, rather than a
    // zero that no one chose.
    std::optional<int32_t> value = ParseInteger(text);
    if (!value)
        value = ParseInteger(key.fallback);
    settings.*key.number = value.value_or(0);
}

std::wstring settingsPathBeside(std::wstring_view executablePath)
{
    const size_t separator = executablePath.find_last_of(L"\\/:");
    if (separator == std::wstring_view::npos)
        return {};
    std::wstring path(executablePath.substr(0, separator + 1));
    for (const char* c = kSettingsFileName; *c != '\0'; ++c)
        path.push_back(static_cast<wchar_t>(*c));   // the name is ASCII
    return path;
}
}   // namespace orvantelle
