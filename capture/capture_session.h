#pragma once
// One run of the capture host: load the plug-in, open the camera, take the frames, write them.
#include <ostream>
#include <string>

#include "capture_options.h"

// Also the program's exit status.
enum class CaptureStatus : int {
    Done = 0,
    BadCommandLine = 2,
    PluginUnusable = 3,   // the plug-in does not load or lacks an export
    OpenFailed = 4,
    SettingRefused = 5,   // window, binning or exposure time
    ReadoutFailed = 6,
    WriteFailed = 7,
};

struct CaptureConsole {
    std::ostream& out;
    std::ostream& err;
    bool liveProgress;   // a console: one progress line rewritten in place with '\r'
};

CaptureStatus runCapture(const CaptureOptions& options, const std::string& pluginPath, CaptureConsole console);
