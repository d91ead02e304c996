#pragma once
// The connection attempt of --connect: a copy of this tool stands in for the imaging program in
// a scratch folder of its own, with a copy of the user's settings and Debug on, and opens the
// camera once through the user's plug-in; the user's folder, files and registry mirror are
// left as they were (the mirror is put back should the attempt have changed it).
#include <optional>
#include <string>

#include "diagnose/findings.h"
#include "diagnose/report_texts.h"

namespace orvantelle::diagnose {

struct ConnectRequest {
    std::wstring pluginPath;
    std::wstring hostFolder;   // empty when unknown: the stand-in then searches without it
    std::optional<std::wstring> dllDirectory;
    const SettingsFileFacts* settings = nullptr;   // the file the plug-in would read; null: none
    unsigned seconds = 60;
    Language language = Language::English;   // of the reasons an attempt could not be made
};

ConnectFacts tryConnection(const ConnectRequest& request);

// The stand-in's side: loads the plug-in at `pluginPath`, opens the camera, reads its name and
// sizes, closes, and writes what it met to `resultPath`. Its exit status: 0 when it got to its
// end.
int runStandInHost(const std::wstring& resultPath, const std::wstring& pluginPath,
                   const std::optional<std::wstring>& dllDirectory);
}   // namespace orvantelle::diagnose
