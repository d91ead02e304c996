/*
 * Runs a command inside a job object and reports how it ended. runHook keeps a fixed order: test
 * `cancel`, build the texts, make the job, create the process suspended, assign it, resume it,
 * wait. waitForProcess is where control rests meanwhile, and its answer picks the branch: read the
 * exit code, or terminate the job. Every outcome but success passes through ended, which pairs the
 * HookEnd with its message.
 */
#include "capture/hooks/hook_process_win.h"

#include <vector>

#include "common/unique_handle.h"
#include "common/windows_error_text.h"

namespace orvantelle {

namespace {

using UniqueEnvironment = UniqueHandle<wchar_t*, FreeEnvironmentStringsW>;

std::wstring toWide(const std::string& text, UINT codePage)
{
    // Measures first, then converts into a string of just that size; both calls must get the same
    // code page and length. An empty text yields 0 and an empty string.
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
    // The step uses the entry the body has just stored, so the body must store exactly one each
    // time. For "A=1", "B=2" it moves 4 characters twice and then stands on the empty string that
    // ends the block.
    for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += entries.back().size() + 1)
        entries.emplace_back(entry);
    return entries;
}

std::wstring interpreterPath()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // On success `length` leaves out the NUL; 0 is a failure and MAX_PATH or more the size needed,
    // with nothing usable in `folder`.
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

// A job whose processes all end when its last handle closes. Not inheritable: no child holds it
// open beyond the host.
UniqueKernelHandle killingJob()
{
    UniqueKernelHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // A job without the limit would leave its processes running when it closes, so it is given up
    // and runHook sees an empty handle.
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        job.reset();
    return job;
}

// True when the process ended, false when `cancel` came first.
bool waitForProcess(HANDLE process, HANDLE cancel, bool dispatchMessages)
{
    const HANDLE handles[2] = {process, cancel};
    // A null handle would make the wait fail, so without `cancel` only the first element is waited
    // on.
    const DWORD count = cancel != nullptr ? 2 : 1;
    for (;;) {
        // MWMO_INPUTAVAILABLE also wakes the wait for messages that were already seen but still
        // lie in the queue; without it they could stay there until new input comes.
        const DWORD woke = dispatchMessages
            ? MsgWaitForMultipleObjectsEx(count, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
            : WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        // The lowest signalled index is reported, so a process that ended just as `cancel` was set
        // counts as ended.
        if (woke == WAIT_OBJECT_0)
            return true;
        // With a single handle this same value means that messages have come, hence the test of
        // `count`.
        if (woke == WAIT_OBJECT_0 + 1 && count == 2)
            return false;
        if (woke == WAIT_OBJECT_0 + count) {
            MSG msg;
            // Empties the queue before waiting again. A handler run from here may set `cancel`,
            // which the next wait then sees.
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            continue;
        }
        return true;   // WAIT_FAILED: nothing more to wait for
    }
}

HookResult ended(const HookCall& call, HookEnd end, const std::string& detail)
{
    return {end, hookProblem(call.kind, call.label, end, detail)};
}

}   // namespace

std::wstring widenAnsi(const std::string& text) { return toWide(text, CP_ACP); }
std::wstring widenUtf8(const std::string& text) { return toWide(text, CP_UTF8); }

HookResult runHook(const HookCall& call, HANDLE cancel, bool dispatchMessages)
{
    // A zero timeout only looks at the event: with the interrupt already there, no process is
    // started at all.
    if (cancel != nullptr && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0)
        return ended(call, HookEnd::Interrupted, {});
    const std::wstring interpreter = interpreterPath();
    std::wstring commandLine = hookCommandLine(interpreter, widenAnsi(call.command));
    std::wstring environment = environmentBlock(inheritedEnvironment(), call.variables);
    const UniqueKernelHandle job = killingJob();
    if (!job)
        return ended(call, HookEnd::NotStarted, "no job object for it: " + windowsErrorText(GetLastError()));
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
    // Suspended until it is in the job: nothing it starts can escape it.
    if (!CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), nullptr, &startup, &process))
        return ended(call, HookEnd::NotStarted, windowsErrorText(GetLastError()));
    const UniqueKernelHandle processHandle(process.hProcess);
    const UniqueKernelHandle thread(process.hThread);
    if (!AssignProcessToJobObject(job.get(), processHandle.get())) {
        // Read before TerminateProcess, which may overwrite the thread's last error. The process
        // is still suspended here and has run nothing, so ending it undoes the start.
        const DWORD why = GetLastError();
        TerminateProcess(processHandle.get(), 1);
        return ended(call, HookEnd::NotStarted, "it could not be put in a job object: " + windowsErrorText(why));
    }
    ResumeThread(thread.get());
    if (!waitForProcess(processHandle.get(), cancel, dispatchMessages)) {
        // Ends the interpreter and what it started alike, where TerminateProcess would end the
        // interpreter only.
        TerminateJobObject(job.get(), 1);
        // Gives the interpreter up to 5 seconds to be gone; the outcome is the same whether it is
        // or not.
        WaitForSingleObject(processHandle.get(), 5000);
        return ended(call, HookEnd::Interrupted, {});
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.get(), &exitCode))
        return ended(call, HookEnd::NotStarted, "its end was not seen: " + windowsErrorText(GetLastError()));
    if (exitCode != 0)
        return ended(call, HookEnd::Failed, std::to_string(exitCode));
    // What the command left running ends with the job's handle, here.
    return {};
}
}   // namespace orvantelle
