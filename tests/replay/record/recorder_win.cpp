/*
 * Runs in two roles: as the parent it starts itself once per golden session of its driver, and as
 * the child it plays that session's steps through the plug-in and copies the log to the given
 * file. The child's exit code carries the outcome back, and one failure does not stop the
 * remaining sessions. In the child the working folder and the tracing settings come first, then
 * the driver, then the plug-in.
 */
#include "recorder.h"

#include <windows.h>

#include <iostream>
#include <string>

#include "common/module_path.h"
#include "common/unique_handle.h"
#include "replay/plugin_session_win.h"

namespace orvantelle {

namespace {

const GoldenSession* findSession(std::string_view name)
{
    for (const GoldenSession& s : kGoldenSessions)
        if (s.name == name)
            return &s;
    return nullptr;
}

int recordSession(const GoldenSession& session, const std::string& outFile)
{
    const std::string folder = programFolder();
    const std::string work = folder + "recording\\";
    // The result is ignored because the folder may be there from an earlier session; the change of
    // directory below is the real test.
    CreateDirectoryA(work.c_str(), nullptr);
    if (!SetCurrentDirectoryA(work.c_str()) || !writeTracingSettings(folder)) {
        std::cerr << "cannot prepare " << work << "\n";
        return 1;
    }
    // Before the load, so that the scripted driver has its hook by the time the plug-in first
    // calls it.
    prepareDriver(session);
    PluginSession plugin(Acquisition{kGoldenWindowSide, session.poseSeconds});
    if (!plugin.load(PLUGIN_DLL_PATH)) {
        std::cerr << plugin.error() << "\n";
        return 1;
    }
    // Bounded by stepCount because the unused slots of steps are zero, which is Open: running on
    // would open the camera again.
    for (int32_t i = 0; i < session.stepCount; ++i) {
        const GoldenStep& step = session.steps[i];
        switch (step.kind) {
        case GoldenStep::Open:
            plugin.open();
            break;
        case GoldenStep::StartPose:
            plugin.startPose();
            break;
        case GoldenStep::StopPose:
            plugin.stopPose();
            break;
        case GoldenStep::ReadCcd:
            plugin.readCcd();
            break;
        case GoldenStep::Wait:
            Sleep(static_cast<DWORD>(step.waitMs));
            break;
        }
    }
    plugin.unload();
    // After the unload, so the copy holds whatever the plug-in wrote up to then; FALSE lets a new
    // recording replace an old one.
    if (!CopyFileA((work + "SpyOrvantelle.log").c_str(), outFile.c_str(), FALSE)) {
        std::cerr << "cannot write " << outFile << "\n";
        return 1;
    }
    std::cout << "recorded " << outFile << "\n";
    return 0;
}

// The same program again, for one session.
int recordInChild(const GoldenSession& session, const std::string& outFile)
{
    std::string commandLine =
        "\"" + modulePath(nullptr).value_or("") + "\" --session " + std::string(session.name) + " \"" + outFile + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
        return 1;
    const UniqueKernelHandle process(child.hProcess);
    const UniqueKernelHandle thread(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    // Stays 1, a failure, if the exit code cannot be read.
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}

}   // namespace

int recorderMain(GoldenDriver driver, int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--session") {
        const GoldenSession* session = findSession(argv[2]);
        if (session == nullptr || session->driver != driver) {
            std::cerr << "no session " << argv[2] << " for this driver\n";
            return 2;
        }
        return recordSession(*session, argv[3]);
    }
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FOLDER   (records this driver's golden traces into FOLDER)\n";
        return 2;
    }
    std::string folder = argv[1];
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    int status = 0;
    for (const GoldenSession& session : kGoldenSessions)
        if (session.driver == driver && recordInChild(session, folder + std::string(session.name) + ".log") != 0) {
            std::cerr << "the recording of " << session.name << " failed\n";
            status = 1;
        }
    return status;
}
}   // namespace orvantelle
