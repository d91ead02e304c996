#include "trace/trace_log.h"

namespace orvantelle {

namespace {
TraceSink* gSink = nullptr;
}

void installTraceSink(TraceSink* sink) { gSink = sink; }

void TraceLine(std::string_view text)
{
    if (gSink != nullptr)
        gSink->line(text);
}

void ResetTraceLog()
{
    if (gSink != nullptr)
        gSink->reset();
}
}   // namespace orvantelle
