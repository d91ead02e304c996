#include "settings/settings_transfer.h"

#include <string>
#include <vector>

#include "settings/settings_keys.h"
#include "trace/trace_log.h"
#include "util/parse_integer.h"

namespace orvantelle {

namespace {
bool addressIsZero(const PluginSettings& s)
{
    return s.IP1 == 0 && s.IP2 == 0 && s.IP3 == 0 && s.IP4 == 0;
}

const std::string kCapText = std::to_string(kSettingsValueReadCap);

void traceUnusablePath(const SettingsMedium& medium, const PluginSettings& settings, const char* consequence)
{
    if (const char* problem = medium.pathProblem())
        traceIf(settings.Debug, std::string("Settings file cannot be used (") + problem + "): " + consequence);
}

void readAddressFromMirror(SettingsMedium& medium, PluginSettings& settings)
{
    // No key (or one that cannot be opened) reads as four empty values: nothing changes.
    if (!medium.openMirrorForReading())
        return;
    for (const MirrorValueName& value : kMirrorValues) {
        const MirrorValue read = medium.readMirrorValue(value.name);
        if (read.kind == MirrorValue::Kind::TooLong) {
            traceIf(settings.Debug,
                    std::string("Registry value ") + value.name + " is longer than " + kCapText
                        + " characters: the address fallback ends");
            break;
        }
        if (read.kind == MirrorValue::Kind::Error)
            break;
        if (read.kind == MirrorValue::Kind::Missing || read.text.empty())
            continue;
        const std::optional<int32_t> number = ParseInteger(read.text);
        if (!number)
            break;   // what was replaced before stays replaced
        settings.*value.field = *number;
    }
    medium.closeMirror();
}
}

void loadSettingsFrom(SettingsMedium& medium, PluginSettings& settings)
{
    traceUnusablePath(medium, settings, "every key takes its default");
    // The keys that were too long to read are told once the file's own Debug switch is known.
    std::vector<const SettingKey*> tooLong;
    for (const SettingKey& key : kSettingKeys) {
        const std::optional<std::string> text = medium.readFileKey(key.name, key.fallback);
        if (!text)
            tooLong.push_back(&key);
        applySettingText(settings, key, text ? *text : std::string(key.fallback));
    }
    medium.flushFile();
    for (const SettingKey* key : tooLong)
        traceIf(settings.Debug,
                std::string("Settings value ") + key->name + " is longer than " + kCapText + " characters: its default "
                    + key->fallback + " is used");
    if (addressIsZero(settings))
        readAddressFromMirror(medium, settings);
}

bool saveSettingsTo(SettingsMedium& medium, const PluginSettings& settings)
{
    traceUnusablePath(medium, settings, "nothing is saved to it");
    // Every key is tried even after a failure: a partly written file keeps as much as it can.
    bool written = true;
    for (const SettingKey& key : kSettingKeys)
        written = medium.writeFileKey(key.name, settingText(settings, key).c_str()) && written;
    // The flush's own result says nothing: the profile functions answer false to a flush even
    // when every key reached the disk (each key write already wrote the file).
    medium.flushFile();

    // The mirror comes after the file, whatever became of the file.
    if (!medium.openMirrorForWriting())
        return written;
    for (const MirrorValueName& value : kMirrorValues)
        if (!medium.writeMirrorValue(value.name, decimalText(settings.*value.field).c_str()))
            break;
    medium.closeMirror();
    return written;
}
}   // namespace orvantelle
