#pragma once
// The trace's first line after the log is emptied at load names the plug-in and its release,
// "PluginOrvantelle 1.0.0", so that a trace a user sends says which plug-in wrote it. No Windows
// header.
//
// Debug is not known at load: the settings are read at every PluginOpen, and until then they
// hold their load-time values (Debug off). So the load only arms the line, and the first line
// written after it (with Debug on, as every line is) comes after it. A log the host never writes
// to stays empty, as it did.
#include <string>
#include <string_view>

namespace orvantelle {

// "PluginOrvantelle <version>".
std::string_view traceVersionText();

// The log was emptied: the next line written is preceded by the version line.
void armTraceVersionLine();

// The version line as formatTraceLine writes it, the first time after armTraceVersionLine;
// empty otherwise.
std::string takeTraceVersionLine(int hour, int minute, int second);
}   // namespace orvantelle
