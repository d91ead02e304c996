/*
 * Keeps trace lines in memory: a static sink installs itself during static initialisation and
 * appends to one shared vector.
 */
#include "trace_capture.h"

#include "trace/trace_log.h"

namespace orvantelle {

std::vector<std::string>& capturedTraceLines()
{
    // Built on first call, so a line traced during static initialisation finds it ready.
    static std::vector<std::string> lines;
    return lines;
}

namespace {
class CapturedTrace final : public TraceSink {
public:
    CapturedTrace() { installTraceSink(this); }
    void line(std::string_view text) override { capturedTraceLines().emplace_back(text); }
    void reset() override { capturedTraceLines().clear(); }
};
CapturedTrace gCapturedTrace;
}
}   // namespace orvantelle
