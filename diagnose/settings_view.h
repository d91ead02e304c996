#pragma once
// The settings as the plug-in would read them from what the tool found, by the plug-in's own
// reading (its settings transfer, over the texts found instead of the profile functions), and
// how the registry mirror stands beside the file. No Windows header.
#include <string>

#include "diagnose/findings.h"
#include "state/plugin_settings.h"

namespace orvantelle::diagnose {

struct SettingsAsRead {
    bool folderKnown = false;
    // The file the plug-in reads: the virtual store's copy when there is one (a 32-bit program
    // without a manifest, the kind that runs such plug-ins, is given it in place of the file
    // beside it), else the file beside the program; null when there is neither.
    const SettingsFileFacts* file = nullptr;
    bool fromVirtualStore = false;
    PluginSettings fileOnly;   // the file alone, without the mirror's fallback
    PluginSettings settings;   // the file, then the mirror when the file gives 0.0.0.0
    bool addressFromMirror = false;
};

SettingsAsRead settingsAsPluginReads(const HostFacts& host, const MirrorFacts& mirror);

enum class MirrorAgreement {
    NoMirror,         // no key, or none of the four values
    Agrees,           // the four values give the file's address
    Disagrees,        // they give another, or one of them cannot be read
    MirrorStandsIn,   // the file gives 0.0.0.0, so the plug-in takes the mirror's
    FileUnknown,      // the imaging program's folder is unknown: nothing to compare with
};

struct MirrorComparison {
    MirrorAgreement agreement = MirrorAgreement::NoMirror;
    std::string fileAddress;     // "192.168.0.200"
    std::string mirrorAddress;   // the four values as stored, "?" for one that is missing
};

MirrorComparison compareMirror(const SettingsAsRead& read, const MirrorFacts& mirror);

// "a.b.c.d" of the record's address.
std::string addressText(const PluginSettings& settings);
}   // namespace orvantelle::diagnose
