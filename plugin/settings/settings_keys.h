#pragma once
// The settings file's keys and the texts that stand for values in the file and the registry
// mirror. Free of Windows headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/plugin_settings.h"

namespace orvantelle {

inline constexpr char kSettingsFileName[] = "PluginOrvantelle.ini";
inline constexpr char kSettingsSection[] = "Orvantelle";
// Under HKEY_CURRENT_USER. The registry functions take no leading separator: a path is always
// relative to the root key it is opened under.
inline constexpr char kMirrorKeyPath[] = "Software\\Kestrova";

// One key of section "Orvantelle": a number or a switch of the record, and the text that stands
// in when the key is absent.
struct SettingKey {
    const char* name;
    int32_t PluginSettings::*number;   // set for a numeric key
    Boolean PluginSettings::*flag;     // set for a switch
    const char* fallback;
};

// In the order in which the keys are read and written.
inline constexpr SettingKey kSettingKeys[] = {
    {"IP1", &PluginSettings::IP1, nullptr, "0"},
    {"IP2", &PluginSettings::IP2, nullptr, "0"},
    {"IP3", &PluginSettings::IP3, nullptr, "0"},
    {"IP4", &PluginSettings::IP4, nullptr, "0"},
    {"Port", &PluginSettings::Port, nullptr, "192"},
    {"Debug", nullptr, &PluginSettings::Debug, "False"},
    {"InvObtu", nullptr, &PluginSettings::InvObtu, "False"},
    {"ReadSpeed", &PluginSettings::ReadSpeed, nullptr, "4"},
};

// The address numbers that the registry mirror keeps, in the order they are read and written.
struct MirrorValueName {
    const char* name;
    int32_t PluginSettings::*field;
};
inline constexpr MirrorValueName kMirrorValues[] = {
    {"IP1", &PluginSettings::IP1},
    {"IP2", &PluginSettings::IP2},
    {"IP3", &PluginSettings::IP3},
    {"IP4", &PluginSettings::IP4},
};

// A switch is on only for exactly "True": "true", "TRUE" and "1" are off.
bool readSwitch(std::string_view text);
const char* switchText(bool on);   // "True" or "False"

// Decimal, "-" for negatives, no plus sign, no leading zeros, no blanks.
std::string decimalText(int32_t value);

// The text that SaveSettings writes for a key, and the value LoadSettings stores for a text: a
// numeric text that ParseInteger refuses gives the key's own default.
std::string settingText(const PluginSettings& settings, const SettingKey& key);
void applySettingText(PluginSettings& settings, const SettingKey& key, std::string_view text);

// The longest settings value that is read, in characters. A value longer than this is taken as
// unreadable, like one that is no number: its key's default. Reading it cut would turn a
// number with many leading zeros into the number its first part spells (or into 0). No value
// that the plug-in writes comes near it; a file line this long is damage, not a setting.
inline constexpr size_t kSettingsValueReadCap = 1 << 20;

// The settings file beside the executable at `executablePath` (its folder keeps its trailing
// separator). Wide, like the path the system gives, so that any folder name works. Empty when
// the path has no folder part, so that a bare name, which the profile functions would look up
// in the Windows folder, is never used.
std::wstring settingsPathBeside(std::wstring_view executablePath);
}   // namespace orvantelle
