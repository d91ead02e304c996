#include "settings/settings_transfer.h"

#include "driver_link/reply_text.h"
#include "settings/settings_keys.h"

namespace {
bool addressIsZero(const PluginSettings& s)
{
    return s.IP1 == 0 && s.IP2 == 0 && s.IP3 == 0 && s.IP4 == 0;
}

void readAddressFromMirror(SettingsMedium& medium, PluginSettings& settings)
{
    // No key (or one that cannot be opened) reads as four empty values: nothing changes.
    if (!medium.openMirrorForReading())
        return;
    for (const MirrorValueName& value : kMirrorValues) {
        const MirrorValue read = medium.readMirrorValue(value.name);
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
    for (const SettingKey& key : kSettingKeys)
        applySettingText(settings, key, medium.readFileKey(key.name, key.fallback));
    medium.flushFile();
    if (addressIsZero(settings))
        readAddressFromMirror(medium, settings);
}

bool saveSettingsTo(SettingsMedium& medium, const PluginSettings& settings)
{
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
