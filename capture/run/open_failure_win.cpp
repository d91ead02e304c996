#include "capture/run/open_failure_win.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "capture/run/open_failure.h"
#include "common/unique_handle.h"
#include "common/windows_error_text.h"

namespace orvantelle {

std::string openFailureReason()
{
    std::ifstream file(kPluginTraceFile, std::ios::binary);
    std::ostringstream trace;
    trace << file.rdbuf();
    if (const auto failure = lastTraceFailure(trace.str())) {
        const std::string advice = traceFailureAdvice(*failure);
        return "the plug-in's trace says \"" + *failure + "\"" + (advice.empty() ? "" : ": " + advice);
    }
    // No trace: the plug-in's Debug switch is off. The driver is the usual cause; the plug-in
    // loads it by this name, and a module it loaded stays, so this finds it as it did.
    if (GetModuleHandleA("CCD_Driver") == nullptr) {
        const UniqueModule driver(LoadLibraryExA("CCD_Driver.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES));
        if (!driver)
            return "CCD_Driver.dll does not load: " + windowsErrorText(GetLastError())
                + " (it belongs beside the program)";
    }
    return "the driver CCD_Driver.dll did not reach the camera; is the camera interface reachable? --config sets "
           "its address, and its Debug switch makes the plug-in write the reason in "
        + std::string(kPluginTraceFile);
}
}   // namespace orvantelle
