#pragma once
// Whether the log's name, opened where it stands, is the log's own file or leads to another one.
// Emptying or appending through a link would clobber whatever file it names. Free of Windows
// headers; trace_log_win.cpp gathers the facts from the open handle.
#include <cstdint>
#include <string_view>

namespace orvantelle {

struct TraceFileFacts {
    bool reparsePoint = false;           // the name itself is a link or a junction
    uint32_t links = 1;                  // names the file has (a hard link gives more than one)
    std::wstring_view finalPath;         // where the opened file really is; empty when unknown
    std::wstring_view finalFolderPath;   // where the current folder really is; empty when unknown
};

// True when the file must be neither emptied nor written. A file system that resolves links on
// its own (without marking them) still tells where the opened file really is: a log that is not
// the file of that name in the current folder came through a link.
bool traceFileLeadsElsewhere(const TraceFileFacts& facts);
}   // namespace orvantelle
