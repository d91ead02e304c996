#include "replay/replay_host.h"

#include <windows.h>

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "common/unique_handle.h"
#include "replay/log_file.h"
#include "replay/plugin_session_win.h"
#include "replay/recorded_session.h"
#include "replay/recorded_trace.h"
#include "replay/replay_driver_api.h"
#include "replay/test_pattern.h"
#include "replay/trace_compare.h"

namespace orvantelle {

namespace {

constexpr char kProgram[] = "orvantelle-replay";
// Ends in a separator because file names are appended to it as they are.
constexpr char kWorkFolder[] = "replayed\\";
constexpr char kTraceFile[] = "SpyOrvantelle.log";
constexpr char kPluginFile[] = "PluginOrvantelle.dll";

// What the crash report names: the call in progress and its conversation's line.
const char* gCallInProgress = nullptr;
int32_t gCallLine = 0;

// An exception that leaves an export would end the host; the replay says where it happened
// instead, with its own exit status. Nothing here may allocate: the heap may be what broke.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* info)
{
    char text[256];
    const int n =
        std::snprintf(text, sizeof text,
                      "%s: the plug-in crashed in %s (the conversation at line %d of the log): exception "
                      "0x%08lX at address %p\n",
                      kProgram, gCallInProgress != nullptr ? gCallInProgress : "no call", static_cast<int>(gCallLine),
                      info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
    DWORD written = 0;
    if (n > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
    // Not ExitProcess: the plug-in's own shutdown must not run in whatever state it left.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ReplayStatus::PluginCrashed));
    // Reached only if the termination fails; Windows then ends the process without its own error
    // dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

// Makes a path absolute, or returns it as given when Windows cannot resolve it.
std::string fullPath(const std::string& path)
{
    std::string full(MAX_PATH, '\0');
    DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // On success the returned length leaves out the terminator; when the buffer is too small, the
    // returned size includes it. A full path of 299 characters gives 300 here, the buffer grows to
    // 300, and the second call returns 299, which passes the check below.
    if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size())
        return path;
    full.resize(n);
    return full;
}

// A folder of that name does not count as the file.
bool fileExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string defaultPluginPath(const std::string& folder)
{
    // dist/ holds the plug-in and dist/replay/ this program; a folder of one's own may hold both.
    if (fileExists(folder + kPluginFile))
        return folder + kPluginFile;
    // The search starts before the folder's trailing separator, or it would find that one and
    // return the same folder: "C:\dist\replay\" gives "C:\dist\". The result is not checked for
    // the file; loading the plug-in reports a missing one.
    const std::string parent = folder.substr(0, folder.find_last_of("\\/", folder.size() - 2) + 1);
    return parent + kPluginFile;
}

// The function pointers lead into the module, so they are valid only as long as it stays loaded;
// they are kept and moved together with its handle.
struct ReplayDriverLink {
    UniqueModule module;
    ReplayProgressFn progress = nullptr;
    ReplayPatternCountFn patternCount = nullptr;
    ReplayPatternFrameFn patternFrame = nullptr;
};

// Loaded by its path before the plug-in loads "CCD_Driver": the plug-in then gets this very
// module, whatever else the search order would find.
std::optional<ReplayDriverLink> loadReplayDriver(const std::string& path)
{
    ReplayDriverLink link;
    link.module = UniqueModule(LoadLibraryA(path.c_str()));
    if (!link.module)
        return std::nullopt;
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    link.progress = reinterpret_cast<ReplayProgressFn>(
        reinterpret_cast<void*>(GetProcAddress(link.module.get(), kReplayProgressName)));
    link.patternCount = reinterpret_cast<ReplayPatternCountFn>(
        reinterpret_cast<void*>(GetProcAddress(link.module.get(), kReplayPatternCountName)));
    link.patternFrame = reinterpret_cast<ReplayPatternFrameFn>(
        reinterpret_cast<void*>(GetProcAddress(link.module.get(), kReplayPatternFrameName)));
    // A library that loads but lacks one of the three exports is some other driver, perhaps a real
    // camera's, and is turned down like a missing file.
    if (link.progress == nullptr || link.patternCount == nullptr || link.patternFrame == nullptr)
        return std::nullopt;
    return link;
}

// The replayed trace; an empty or unreadable one reads as no entry at all.
TraceLog replayedTrace(const std::string& path)
{
    // A plug-in that left no readable trace therefore ends in the comparison, as a difference from
    // the log, and not in a refusal.
    std::variant<TraceLog, LogFileRefusal, TraceRefusal> trace = readTraceFile(path);
    return std::holds_alternative<TraceLog>(trace) ? std::move(std::get<TraceLog>(trace)) : TraceLog{};
}

// The state of one replay. The options and both streams are held by reference and must outlive it;
// run() is meant to be called once, since the image differences add up and the plug-in is unloaded
// at its end.
class Replay {
public:
    Replay(const ReplayOptions& options, std::ostream& out, std::ostream& err)
        : options_(options), out_(out), err_(err), session_(Acquisition{})
    {}

    // The order matters: nothing is loaded or written until the log has proved usable and is known
    // not to be the file that the replay's own trace would overwrite.
    ReplayStatus run()
    {
        // Made absolute at once, because the replay driver gets this same path through its
        // settings and opens it after the current folder has changed.
        const std::string logPath = fullPath(options_.logPath);
        std::variant<TraceLog, LogFileRefusal, TraceRefusal> read = readTraceFile(logPath);
        if (const LogFileRefusal* refusal = std::get_if<LogFileRefusal>(&read))
            return fail(ReplayStatus::LogRefused, logFileRefusalText(logPath, *refusal));
        if (const TraceRefusal* refusal = std::get_if<TraceRefusal>(&read))
            return fail(ReplayStatus::LogRefused, refusalText(logPath, *refusal));
        // Kept in a member, since compare() needs the recorded trace again after the calls.
        recorded_ = std::move(std::get<TraceLog>(read));
        SessionRefusal refusal;
        std::optional<RecordedSession> session = analyseSession(recorded_, &refusal);
        if (!session)
            return fail(ReplayStatus::LogRefused,
                        logPath + " does not begin with the camera's connection: line " + std::to_string(refusal.line)
                            + " is \"" + printable(refusal.text)
                            + "\". A replay needs the session from its PluginOpen on: tick \"Mode debug\", "
                              "then connect the camera and reproduce.");

        const std::string folder = programFolder();
        const std::string work = folder + kWorkFolder;
        const std::string trace = work + kTraceFile;
        // The plug-in empties the trace log of its folder at load.
        if (lstrcmpiA(logPath.c_str(), trace.c_str()) == 0)
            return fail(ReplayStatus::BadCommandLine,
                        logPath
                            + " is where the replay writes its own trace: copy it "
                              "elsewhere first");
        // Before the current folder changes: a relative path is the user's.
        const std::string plugin =
            options_.pluginPath.empty() ? defaultPluginPath(folder) : fullPath(options_.pluginPath);
        if (const std::optional<ReplayStatus> failed = prepare(folder, logPath, work, plugin))
            return *failed;

        out_ << kProgram << ": " << logPath << ", " << recorded_.lineCount << " lines, "
             << session->conversations.size()
             << (session->conversations.size() == 1 ? " conversation" : " conversations") << std::endl;
        for (const Conversation& c : session->conversations)
            call(c);
        // The crash report covers the host calls alone; from here an exception meets the default
        // handling again.
        SetUnhandledExceptionFilter(nullptr);
        // The plug-in goes before its trace is read, so that what it writes while unloading is in
        // the file. The replay driver stays loaded, because compare() still asks it for its
        // progress.
        session_.unload();
        return compare(trace);
    }

private:
    // Returns the status it was given, so that a caller can report and leave in one statement.
    ReplayStatus fail(ReplayStatus status, const std::string& message)
    {
        err_ << kProgram << ": " << message << std::endl;
        return status;
    }

    static std::string refusalText(const std::string& path, const TraceRefusal& refusal)
    {
        switch (refusal.kind) {
        case TraceRefusalKind::Empty:
            return path
                + " is empty: the plug-in traces only with \"Mode debug\" ticked, and empties the log "
                  "each time the imaging program starts";
        case TraceRefusalKind::NoTimeStamp:
            return path + " is not a trace log: its first line does not begin with a time stamp (HH:MM:SS)";
        }
        return path + " is not a trace log";
    }

    // The replay driver told which log to answer from, the plug-in's settings, its folder and the
    // plug-in itself; the status of what failed, if anything did.
    std::optional<ReplayStatus> prepare(const std::string& folder, const std::string& logPath, const std::string& work,
                                        const std::string& plugin)
    {
        const std::string driverPath = folder + kReplayDriverFile;
        // Loading alone does not make the driver read its settings: it does so at its first
        // command or at the first query through its exports. The log path may therefore be written
        // after this, but must be there before the plug-in can send anything.
        std::optional<ReplayDriverLink> driver = loadReplayDriver(driverPath);
        if (!driver)
            return fail(ReplayStatus::ReplayUnusable, driverPath + " is missing or is not the replay driver");
        driver_ = std::move(*driver);
        const std::string config = folder + kReplayConfigFile;
        const bool named =
            WritePrivateProfileStringA(kReplayConfigSection, kReplayConfigLogKey, logPath.c_str(), config.c_str()) != 0;
        // With no section, key or value, this call asks Windows to flush its cached copy of the
        // file, so that the driver reads the path just written. Its result is not used; success
        // was decided by the write above.
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, config.c_str());
        if (!named)
            return fail(ReplayStatus::ReplayUnusable, "cannot write " + config);
        if (!writeTracingSettings(folder))
            return fail(ReplayStatus::ReplayUnusable, "cannot write " + folder + "PluginOrvantelle.ini");
        // This also fails when the folder is left from an earlier replay, so the result is
        // ignored; the next step fails if there is no folder to enter.
        CreateDirectoryA(work.c_str(), nullptr);
        // Must come before the plug-in is loaded: the trace is expected in the current folder, and
        // compare() looks for it there.
        if (!SetCurrentDirectoryA(work.c_str()))
            return fail(ReplayStatus::ReplayUnusable, "cannot work in " + work);
        if (!session_.load(plugin))
            return fail(ReplayStatus::ReplayUnusable, "the plug-in is not usable: " + session_.error());
        // Set after the load, so that this filter is in force during the calls even if the
        // plug-in's start installed one.
        SetUnhandledExceptionFilter(reportCrash);
        return std::nullopt;
    }

    void call(const Conversation& c)
    {
        // Printed once the call is over: a report of the replay driver during it comes first.
        out_.flush();
        // Set before the call and cleared after it, so that the crash filter names this call and
        // no earlier one.
        gCallInProgress = hostCallName(c.call);
        gCallLine = c.line;
        bool result = false;
        std::string note;
        switch (c.call) {
        case HostCall::Open:
            result = session_.open();
            break;
        case HostCall::StartPose:
            result = session_.startPose();
            break;
        case HostCall::StopPose:
            result = session_.stopPose();
            break;
        case HostCall::ReadCcd: {
            // The driver keeps the frame of its last pattern, so the frame alone cannot tell
            // whether this readout wrote one. The count can: 3 before and 3 after means no image,
            // although the frame of the third is still there.
            const int32_t patternsBefore = driver_.patternCount();
            result = session_.readCcd();
            note = checkImage(c, result, driver_.patternCount() != patternsBefore);
            break;
        }
        }
        gCallInProgress = nullptr;
        out_ << "line " << c.line << ": " << hostCallName(c.call) << " -> " << (result ? "true" : "false") << note
             << std::endl;
    }

    // After a readout that succeeded, the host's table holds the test pattern of the frame; after
    // one that failed, it holds what it held before.
    std::string checkImage(const Conversation& c, bool result, bool patternWritten)
    {
        const std::vector<uint16_t>& cells = session_.cells();
        const int32_t w = session_.width();
        const int32_t h = session_.height();
        std::optional<CellMismatch> bad;
        std::string what;
        if (!result) {
            // The whole table is checked here, since a failed readout may not change a single
            // cell.
            bad = firstCellMismatch(cells, w, w, h, [](int32_t, int32_t) { return PluginSession::kUntouched; });
            what = "the readout failed, yet the host's table was written: ";
        } else if (!patternWritten) {
            // There is no pattern to compare with; the note goes on the call's line and does not
            // count as an image difference.
            return ", the replay driver wrote no image";
        } else {
            int32_t fw = 0, fh = 0;
            driver_.patternFrame(&fw, &fh);
            // Only the cells that the table and the frame share are compared: a table of 100 x 80
            // and a frame of 120 x 60 give 100 x 60. The driver stores its samples with their
            // bytes exchanged, so a match also shows that they were swapped back on the way.
            bad = firstCellMismatch(cells, w, std::min(w, fw), std::min(h, fh), testPatternValue);
            what = "the image is not the driver's test pattern: ";
            if (!bad)
                return ", " + std::to_string(std::min(w, fw)) + " x " + std::to_string(std::min(h, fh))
                    + " test pattern intact";
        }
        // Without a mismatch, only a failed readout that left the table alone gets here, and it
        // needs no note.
        if (!bad)
            return {};
        // Collected for compare(), which reports a difference for these even when the two traces
        // agree.
        imageDifferences_ +=
            "readout at line " + std::to_string(c.line) + ": " + what + describeCellMismatch(*bad) + "\n";
        return ", " + what + describeCellMismatch(*bad);
    }

    ReplayStatus compare(const std::string& tracePath)
    {
        const TraceLog replayed = replayedTrace(tracePath);
        int32_t answered = 0, total = 0;
        // Asked first: a driver that could not use the log refused every command, and comparing
        // the traces would only list the consequences.
        if (!driver_.progress(&answered, &total))
            return fail(ReplayStatus::ReplayUnusable, "the replay driver could not use the log (its report is above)");
        out_ << answered << " of " << total << " recorded driver exchanges answered\n";
        const std::optional<TraceDifference> difference = firstDifference(recorded_, replayed);
        // Both checks must pass: equal traces with one wrong cell in a readout still end as
        // Differs.
        if (!difference && imageDifferences_.empty()) {
            out_ << "replay identical" << std::endl;
            return ReplayStatus::Identical;
        }
        if (difference)
            out_ << describeDifference(*difference);
        out_ << imageDifferences_ << "the replayed trace is " << tracePath << std::endl;
        return ReplayStatus::Differs;
    }

    const ReplayOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    TraceLog recorded_;
    ReplayDriverLink driver_;
    // Declared after the driver's link and so destroyed before it: on an early return too, the
    // session ends while this host still holds the replay driver.
    PluginSession session_;
    std::string imageDifferences_;
};

}   // namespace

ReplayStatus runReplay(const ReplayOptions& options, std::ostream& out, std::ostream& err)
{
    try {
        Replay replay(options, out, err);
        return replay.run();
    } catch (const std::bad_alloc&) {
        // A log within the bound that this 32-bit process could not hold all the same: refused
        // like one above it. What the replay held is let go by now, so the message has room.
        try {
            err << kProgram << ": " << logTooLargeForMemoryText(fullPath(options.logPath)) << std::endl;
        } catch (...) {
        }
        return ReplayStatus::LogRefused;
    }
}
}   // namespace orvantelle
