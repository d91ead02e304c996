#include "trace/trace_version.h"

#include "project_version.h"
#include "trace/trace_format.h"

namespace orvantelle {

namespace {
// One per process, like the log itself; the plug-in starts no thread, and the host calls it on
// one thread at a time.
bool gVersionLinePending = false;
}

std::string_view traceVersionText() { return "PluginOrvantelle " ORVANTELLE_VERSION; }

void armTraceVersionLine() { gVersionLinePending = true; }

std::string takeTraceVersionLine(int hour, int minute, int second)
{
    if (!gVersionLinePending)
        return {};
    gVersionLinePending = false;
    return formatTraceLine(hour, minute, second, traceVersionText());
}
}   // namespace orvantelle
