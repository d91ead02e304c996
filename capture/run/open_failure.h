#pragma once
// Why the camera did not open, as far as the host can learn it: the plug-in says only "no",
// but with its Debug switch on it leaves a trace whose last failure line names the step that
// failed.
#include <optional>
#include <string>
#include <string_view>

namespace orvantelle {

// The plug-in's trace file, in the current folder, emptied each time the plug-in is loaded.
inline constexpr char kPluginTraceFile[] = "SpyOrvantelle.log";

// The text of the trace's last failure line ("OPEN_Driver Failed", "Error loading CCD_Driver"),
// without its time; nullopt when it holds none.
std::optional<std::string> lastTraceFailure(std::string_view trace);

// What the trace's failure line means for the user, to follow it in the refusal.
std::string traceFailureAdvice(std::string_view failure);
}   // namespace orvantelle
