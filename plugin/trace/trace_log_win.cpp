#include <windows.h>

#include "common/unique_handle.h"
#include "trace/trace_format.h"
#include "trace/trace_log.h"
#include "trace/trace_version.h"

namespace {
// Other processes may read the log while a line is written (a viewer following it), not write.
UniqueFile openTraceFile(DWORD disposition, DWORD access)
{
    return UniqueFile(CreateFileA(kTraceFileName, access, FILE_SHARE_READ, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}
}

void TraceLine(std::string_view text)
{
    // A missing file (the host changed its current directory since load) is created, so the
    // trace follows the host; any failure to open or write drops the line silently.
    UniqueFile file = openTraceFile(OPEN_ALWAYS, FILE_APPEND_DATA);
    if (!file)
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The first line after the log was emptied at load comes after the one naming the release.
    const std::string line = takeTraceVersionLine(now.wHour, now.wMinute, now.wSecond)
        + formatTraceLine(now.wHour, now.wMinute, now.wSecond, text);
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void ResetTraceLog()
{
    UniqueFile file = openTraceFile(CREATE_ALWAYS, GENERIC_WRITE);
}
