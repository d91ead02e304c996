#pragma once
// One run of the capture host: check the plan and the output folder, load the plug-in, open
// the camera, check every step against it, then take the frames and write them.
#include <ostream>
#include <string>

#include "capture/plan/capture_options.h"

namespace orvantelle {

// Also the program's exit status.
enum class CaptureStatus : int {
    Done = 0,
    BadCommandLine = 2,   // the command line or the plan
    PluginUnusable = 3,   // the plug-in does not load or lacks an export
    OpenFailed = 4,
    SettingRefused = 5,   // window, binning or exposure time
    ReadoutFailed = 6,
    WriteFailed = 7,   // a file not written, a folder that takes none, a file that would be replaced
    Interrupted = 8,   // Ctrl+C or Ctrl+Break: the frames written before it are kept
    HookFailed = 9,    // a command before or after a frame failed, with its -stops switch
};

struct CaptureConsole {
    std::ostream& out;   // the report, or with --json the frame records only
    std::ostream& err;   // errors, warnings, and with --json the report
    bool liveProgress;   // the report goes to a console: one progress line rewritten with '\r'
};

CaptureStatus runCapture(const CaptureOptions& options, const std::string& pluginPath, CaptureConsole console);
}   // namespace orvantelle
