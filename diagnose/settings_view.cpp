/*
 * Works out which settings the plug-in would end up with, from facts already gathered and through
 * a medium that refuses writes. settingsAsPluginReads picks the file, then runs the shared loader
 * twice over a FoundSettings, once without the mirror and once with it, so that the difference
 * shows where the address came from. compareMirror takes that result and sets the mirror's stored
 * values against the file's own address.
 */
#include "diagnose/settings_view.h"

#include <optional>

#include "settings/settings_keys.h"
#include "settings/settings_medium.h"
#include "settings/settings_transfer.h"
#include "util/parse_integer.h"

namespace orvantelle::diagnose {

namespace {
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Key names in a profile file match without regard to case, so "Port" finds "PORT". Only A to Z
// are folded, which keeps the result independent of the locale.
bool sameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// The texts found, in place of the profile functions and the registry; it writes nothing.
class FoundSettings final : public SettingsMedium {
public:
    FoundSettings(const SettingsFileFacts* file, const MirrorFacts* mirror) : file_(file), mirror_(mirror) {}

    std::optional<std::string> readFileKey(const char* key, const char* fallback) override
    {
        // An entry without text is passed over and the search goes on, so the first match that has
        // text wins. With no file, each key gets its fallback.
        if (file_ != nullptr)
            for (const SettingsKeyText& k : file_->keys)
                if (sameKey(k.key, key) && k.text)
                    return *k.text;
        return fallback;
    }
    bool writeFileKey(const char*, const char*) override { return false; }
    bool flushFile() override { return true; }

    bool openMirrorForReading() override { return mirror_ != nullptr && mirror_->keyExists; }
    bool openMirrorForWriting() override { return false; }
    // Call only after openMirrorForReading has returned true: mirror_ is null in the file-alone
    // pass and is not tested here.
    MirrorValue readMirrorValue(const char* name) override
    {
        for (const MirrorValueFacts& v : mirror_->values) {
            if (v.name != name)
                continue;
            switch (v.kind) {
            case MirrorValueFacts::Kind::Missing:
                return {};
            case MirrorValueFacts::Kind::Text:
                return {MirrorValue::Kind::Text, v.text};
            // A value that is there but cannot be used as text comes back as an error, distinct
            // from the empty result for a missing one.
            case MirrorValueFacts::Kind::OtherType:
            case MirrorValueFacts::Kind::Unreadable:
                return {MirrorValue::Kind::Error, {}};
            }
        }
        return {};
    }
    bool writeMirrorValue(const char*, const char*) override { return false; }
    void closeMirror() override {}

private:
    const SettingsFileFacts* file_;
    const MirrorFacts* mirror_;
};

bool addressIsZero(const PluginSettings& s) { return s.IP1 == 0 && s.IP2 == 0 && s.IP3 == 0 && s.IP4 == 0; }
}

std::string addressText(const PluginSettings& s)
{
    return std::to_string(s.IP1) + "." + std::to_string(s.IP2) + "." + std::to_string(s.IP3) + "."
        + std::to_string(s.IP4);
}

// The result's file pointer points into host, so host must outlive it.
SettingsAsRead settingsAsPluginReads(const HostFacts& host, const MirrorFacts& mirror)
{
    SettingsAsRead read;
    read.folderKnown = host.source != HostFolderSource::Unknown;
    if (read.folderKnown) {
        if (host.virtualStore.exists) {
            read.file = &host.virtualStore;
            read.fromVirtualStore = true;
        } else if (host.beside.exists) {
            read.file = &host.beside;
        }
    }
    FoundSettings fileAlone(read.file, nullptr);
    loadSettingsFrom(fileAlone, read.fileOnly);
    FoundSettings withMirror(read.file, &mirror);
    loadSettingsFrom(withMirror, read.settings);
    read.addressFromMirror = addressIsZero(read.fileOnly) && !addressIsZero(read.settings);
    return read;
}

MirrorComparison compareMirror(const SettingsAsRead& read, const MirrorFacts& mirror)
{
    MirrorComparison c;
    c.fileAddress = addressText(read.fileOnly);
    bool anyValue = false;
    // Built ahead of the early returns, so each outcome carries the text: "192", missing, "0",
    // "200" gives "192.?.0.200". A value of another type also shows "?" but still counts as
    // present.
    for (size_t i = 0; i < mirror.values.size(); ++i) {
        const MirrorValueFacts& v = mirror.values[i];
        c.mirrorAddress += (i == 0 ? "" : ".");
        if (v.kind == MirrorValueFacts::Kind::Text) {
            c.mirrorAddress += v.text;
            anyValue = true;
        } else {
            c.mirrorAddress += "?";
            anyValue = anyValue || v.kind != MirrorValueFacts::Kind::Missing;
        }
    }
    if (!mirror.keyExists || !anyValue) {
        c.agreement = MirrorAgreement::NoMirror;
        return c;
    }
    // Must come before the zero test: without a folder, fileOnly holds just what the loader makes
    // of its fallbacks.
    if (!read.folderKnown) {
        c.agreement = MirrorAgreement::FileUnknown;
        return c;
    }
    if (addressIsZero(read.fileOnly)) {
        c.agreement = MirrorAgreement::MirrorStandsIn;
        return c;
    }
    // The window writes the four values from the same numbers as the file: each must give the
    // file's number back, as the fallback would read it.
    c.agreement = MirrorAgreement::Agrees;
    for (size_t i = 0; i < std::size(kMirrorValues) && i < mirror.values.size(); ++i) {
        const MirrorValueFacts& v = mirror.values[i];
        const std::optional<int32_t> number =
            v.kind == MirrorValueFacts::Kind::Text ? ParseInteger(v.text) : std::nullopt;
        if (!number || *number != read.fileOnly.*kMirrorValues[i].field)
            c.agreement = MirrorAgreement::Disagrees;
    }
    if (mirror.values.size() < std::size(kMirrorValues))
        c.agreement = MirrorAgreement::Disagrees;
    return c;
}
}   // namespace orvantelle::diagnose
