#include <windows.h>

#include <string>

#include "common/unique_handle.h"
#include "trace/trace_file_rule.h"
#include "trace/trace_format.h"
#include "trace/trace_log.h"
#include "trace/trace_version.h"

namespace orvantelle {

namespace {
// Set at load when the log's name was a link: the trace stays off for as long as this module
// stays loaded, whatever stands at the name later. A new load of the plug-in looks again.
bool gTraceOff = false;

// The name itself, never what a link at it leads to; other processes may read the log while a
// line is written (a viewer following it), not write.
UniqueFile openTraceFileAs(DWORD disposition)
{
    return UniqueFile(CreateFileA(kTraceFileName, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::wstring finalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
    return {};
}

std::wstring currentFolderFinalPath()
{
    UniqueFile folder(CreateFileA(".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder ? finalPath(folder.get()) : std::wstring();
}

// Checked on the open handle, so that nothing can be swapped in between the check and the use.
bool leadsElsewhere(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return true;   // a file that cannot say what it is is not written through
    const std::wstring filePath = finalPath(file);
    const std::wstring folderPath = currentFolderFinalPath();
    return traceFileLeadsElsewhere({(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                                    static_cast<uint32_t>(info.nNumberOfLinks), filePath, folderPath});
}

struct TraceFile {
    UniqueFile file;       // the log's own file, open; empty when it cannot be had
    bool linked = false;   // the name leads to another file
};

// The existing file, or a new one. CREATE_NEW rather than OPEN_ALWAYS: a link that leads
// nowhere is not followed to make its target. Something at the name that neither opens nor
// leaves room for a new file is taken for such a link.
TraceFile openTraceFile()
{
    UniqueFile file = openTraceFileAs(OPEN_EXISTING);
    if (!file && GetLastError() == ERROR_FILE_NOT_FOUND) {
        file = openTraceFileAs(CREATE_NEW);
        if (!file && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
            return {UniqueFile(), true};
    }
    if (!file)
        return {};
    if (leadsElsewhere(file.get()))
        return {UniqueFile(), true};
    return {std::move(file), false};
}
}

namespace {
void writeTraceLine(std::string_view text)
{
    if (gTraceOff)
        return;
    // A missing file (the host changed its current directory since load) is created, so the
    // trace follows the host; a link at the name, or any failure to open or write, drops the
    // line silently.
    const TraceFile log = openTraceFile();
    if (!log.file)
        return;
    const HANDLE file = log.file.get();
    LARGE_INTEGER lineStart{};
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, &lineStart, FILE_END))
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The first line after the log was emptied at load comes after the one naming the release,
    // the date, the Windows and the host.
    const LocalMoment moment{{now.wYear, now.wMonth, now.wDay}, now.wHour, now.wMinute, now.wSecond};
    const std::string line =
        takeTraceVersionLine(moment, currentHostFacts) + formatTraceLine(now.wHour, now.wMinute, now.wSecond, text);
    DWORD written = 0;
    if (WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size())
        return;
    // A line cut short (a full disk) would have the next one glued to its end: the file goes
    // back to where this line began, and the next line is tried there. Every line stays whole.
    SetFilePointerEx(file, lineStart, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
}

void resetTraceFile()
{
    if (gTraceOff)
        return;   // the second pass at load: already found to be a link
    const TraceFile log = openTraceFile();
    if (log.linked)
        gTraceOff = true;
    else if (log.file)
        SetEndOfFile(log.file.get());   // emptied through the handle that was checked
}

// The trace file, kept for the life of the module as the trace is.
class TraceFileSink final : public TraceSink {
public:
    TraceFileSink() { installTraceSink(this); }   // a static object: before DllMain runs
    void line(std::string_view text) override { writeTraceLine(text); }
    void reset() override { resetTraceFile(); }
};
TraceFileSink gTraceFile;
}
}   // namespace orvantelle
