// The replay driver, CCD_Driver.dll of dist/replay/: answers the plug-in from a trace log whose
// path CCD_Driver.ini beside it names ([Replay] Log=...). The rule lives in
// replay_driver_core.cpp; here are the file, the console and the memory behind an image address.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/module_path.h"
#include "interface/driver_contract.h"
#include "interface/driver_entry.h"
#include "interface/driver_protocol.h"
#include "replay/recorded_session.h"
#include "replay/replay_driver_api.h"
#include "replay/replay_driver_core.h"

namespace orvantelle {

namespace {

std::string thisLibraryFolder() { return folderOfModuleHolding(reinterpret_cast<const void*>(&thisLibraryFolder)); }

std::string configuredLogPath(const std::string& folder)
{
    const std::string config = folder + kReplayConfigFile;
    std::string value(4096, '\0');
    const DWORD n = GetPrivateProfileStringA(kReplayConfigSection, kReplayConfigLogKey, "", value.data(),
                                             static_cast<DWORD>(value.size()), config.c_str());
    value.resize(n);
    return value;
}

// The driver as the log makes it: its exchanges, or the reason it has none.
std::unique_ptr<ReplayDriverCore> loadDriver()
{
    const std::string folder = thisLibraryFolder();
    const std::string path = folder.empty() ? std::string() : configuredLogPath(folder);
    if (path.empty())
        return std::make_unique<ReplayDriverCore>("no log named: " + folder + kReplayConfigFile + " needs ["
                                                  + kReplayConfigSection + "] " + kReplayConfigLogKey + "=<path>");
    return driverForLog(path);
}

ReplayDriverCore& driver()
{
    // Made at the first command, not while the loader holds its lock; kept for the process.
    static std::unique_ptr<ReplayDriverCore> instance = loadDriver();
    return *instance;
}

// Straight to the console, at once: when the plug-in crashes right after a mismatch, the
// report is already out.
void report(const std::string& text)
{
    const std::string line = "replay driver: " + text + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// A text that fits goes into the plug-in's buffer of its slot, as a driver writes its replies; a
// longer one (a driver may hand its own texts) is pointed at where the answer keeps it.
void writeReply(DriverBlock& reply, const RecordedReply& recorded)
{
    const int placed = static_cast<int>(std::min<size_t>(recorded.texts.size(), kMaxBlockStrings));
    for (int i = 0; i < placed; ++i) {
        const std::string& text = recorded.texts[static_cast<size_t>(i)];
        if (text.size() < static_cast<size_t>(kBlockTextSize) && reply.text[i] != nullptr) {
            std::copy(text.begin(), text.end(), reply.text[i]);
            reply.text[i][text.size()] = '\0';
        } else {
            reply.text[i] = const_cast<char*>(text.c_str());
        }
    }
    reply.count = recorded.count;
}

void writePattern(const PatternWrite& write)
{
    // The plug-in sends its buffer's 32-bit address as a signed number.
    auto* samples = reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(write.address)));
    writeTestPattern(samples, write.frame);
}

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

// Undecorated through CCD_Driver.def.
extern "C" void ORV_STDCALL AskForExecuteCCDCommand(DriverBlock* command, DriverBlock* reply)
{
    answerDriverCall(
        reply,
        [&](DriverBlock& r) {
            const DriverAnswer answer = driver().execute(protocol::commandWords(command));
            if (answer.report)
                report(*answer.report);
            if (answer.pattern)
                writePattern(*answer.pattern);
            writeReply(r, *answer.reply);
        },
        [](DriverBlock& r) {
            // A refusal written without allocating, which the trace then shows as a difference.
            if (r.text[0] != nullptr)
                std::copy(std::begin(protocol::kFailed), std::end(protocol::kFailed), r.text[0]);
            r.count = 1;
        });
}

extern "C" int32_t __cdecl REPLAY_Progress(int32_t* answered, int32_t* recorded)
{
    try {
        ReplayDriverCore& d = driver();
        if (answered != nullptr)
            *answered = static_cast<int32_t>(d.answered());
        if (recorded != nullptr)
            *recorded = static_cast<int32_t>(d.recorded());
        return d.logUsable() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" int32_t __cdecl REPLAY_PatternCount()
{
    try {
        return driver().patternCount();
    } catch (...) {
        return 0;
    }
}

extern "C" void __cdecl REPLAY_PatternFrame(int32_t* width, int32_t* height)
{
    try {
        const PatternFrame frame = driver().lastPattern();
        if (width != nullptr)
            *width = frame.width;
        if (height != nullptr)
            *height = frame.height;
    } catch (...) {
    }
}
