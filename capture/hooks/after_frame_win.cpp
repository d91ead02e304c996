/*
 * Starts the user's command through cmd.exe and blocks until it ends, with no time limit.
 * runAfterFrame widens the call's texts, merges the three frame variables into a copy of this
 * process's environment, hands the child duplicates of the standard handles, and turns a failed
 * start, an unreadable exit code or a nonzero one into a message that carries the frame's label.
 */
#include "capture/hooks/after_frame_win.h"

#include <windows.h>

#include <vector>

#include "capture/hooks/after_frame.h"
#include "common/unique_handle.h"
#include "common/windows_error_text.h"

namespace orvantelle {

namespace {

using UniqueEnvironment = UniqueHandle<wchar_t*, FreeEnvironmentStringsW>;

std::wstring toWide(const std::string& text, UINT codePage)
{
    // The first call, with no buffer, only measures; the second fills a string of that size. The
    // length is passed, so no NUL is counted. An empty text makes both calls yield 0 and gives an
    // empty string.
    const int size = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::vector<std::wstring> inheritedEnvironment()
{
    std::vector<std::wstring> entries;
    const UniqueEnvironment block(GetEnvironmentStringsW());
    if (!block)
        return entries;
    // Each step skips the entry just stored and its NUL: after "A=1" it moves 4 characters. The
    // empty string at the block's end stops the loop.
    for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += entries.back().size() + 1)
        entries.emplace_back(entry);
    return entries;
}

std::wstring interpreterPath()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // Zero means failure, and a value from MAX_PATH up is the size that would have been needed;
    // `folder` is read only when `length` counts characters really in it.
    if (length == 0 || length >= MAX_PATH)
        return L"cmd.exe";
    return std::wstring(folder, length) + L"\\cmd.exe";
}

// A standard handle of this process, duplicated so that the child inherits it; none when this
// process has none.
UniqueKernelHandle inheritable(DWORD which)
{
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE
        || !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return UniqueKernelHandle();
    return UniqueKernelHandle(copy);
}

}   // namespace

std::string runAfterFrame(const AfterFrameCall& call)
{
    const std::wstring interpreter = interpreterPath();
    std::wstring commandLine = afterFrameCommandLine(interpreter, toWide(call.command, CP_ACP));
    std::wstring environment = environmentBlock(inheritedEnvironment(),
                                                {
                                                    {kFitsVariable, toWide(call.fits, CP_ACP)},
                                                    {kPngVariable, toWide(call.png, CP_ACP)},
                                                    {kFrameJsonVariable, toWide(call.frameJson, CP_UTF8)},
                                                });
    const UniqueKernelHandle input = inheritable(STD_INPUT_HANDLE);
    const UniqueKernelHandle output = inheritable(call.outputToError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    const UniqueKernelHandle error = inheritable(STD_ERROR_HANDLE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the mutable buffer of a
    // std::wstring. TRUE lets the child inherit the duplicated handles, and the flag says that the
    // environment is UTF-16.
    if (!CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &startup, &process))
        return "the command after " + call.label + " did not start: " + windowsErrorText(GetLastError());
    const UniqueKernelHandle processHandle(process.hProcess);
    const UniqueKernelHandle thread(process.hThread);
    WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.get(), &exitCode))
        return "the command after " + call.label + " ended unseen: " + windowsErrorText(GetLastError());
    if (exitCode != 0)
        return "the command after " + call.label + " failed with exit status " + std::to_string(exitCode);
    return {};
}
}   // namespace orvantelle
