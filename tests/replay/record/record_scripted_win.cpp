// Records the golden traces that need a driver answer the simulator never gives (a failed poll):
// the scriptable test driver is beside this program, and each command it receives is answered by
// the simulator's model running here, except the first poll after "StartReadoutCCD", which fails.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder.h"
#include "simulator/sim_driver.h"
#include "test_driver_api.h"

namespace orvantelle {

namespace {

int64_t nowMicros()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency.QuadPart * 1'000'000
        + counter.QuadPart % frequency.QuadPart * 1'000'000 / frequency.QuadPart;
}

class InProcessEnvironment final : public sim::DriverEnvironment {
public:
    sim::ConfigResult loadConfig() override
    {
        return sim::readConfig([](const char*) { return std::optional<std::string>(); });
    }
    unsigned char* imageAt(int32_t address) override
    {
        return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
    }
    // The trace holds no pixel, so the noise need not differ between recordings.
    uint64_t freshSeed() override { return 1; }
    int64_t nowMicros() override { return orvantelle::nowMicros(); }
    int64_t pollWaitMicros() override { return 1'000; }
};

struct ScriptedSimulator {
    InProcessEnvironment environment;
    sim::SimulatedDriver model{environment};
    bool readoutStarted = false;
    bool pollFailed = false;
};

// Runs before the test driver picks the reply of a command: the reply queued here is the one it
// uses, as one reply is queued per command received.
void __cdecl answerFromModel(const char* name, void* context)
{
    auto& s = *static_cast<ScriptedSimulator*>(context);
    const int32_t index = TD_CommandCount() - 1;
    const std::string_view command = name;
    if (command == "StartReadoutCCD")
        s.readoutStarted = true;
    if (command == "CCDStatus" && s.readoutStarted && !s.pollFailed) {
        s.pollFailed = true;
        const char* failed[] = {"FAILED", "camera does not answer"};
        TD_QueueTexts(name, 2, failed);
        return;
    }
    std::vector<std::string_view> words;
    const int32_t slots = std::clamp<int32_t>(TD_CommandSlotCount(index), 0, TD_MAX_STRINGS);
    for (int32_t slot = 1; slot <= slots; ++slot) {
        const char* text = TD_CommandText(index, slot);
        words.emplace_back(text != nullptr ? text : "");
    }
    const sim::Reply reply = s.model.execute(words, nowMicros());
    std::vector<const char*> texts;
    for (const std::string& t : reply)
        texts.push_back(t.c_str());
    TD_QueueTexts(name, static_cast<int32_t>(texts.size()), texts.data());
}

}   // namespace

void prepareDriver(const GoldenSession&)
{
    // Kept for the process: the plug-in calls the driver until the process ends.
    static ScriptedSimulator simulator;
    TD_Reset();
    TD_SetHook(answerFromModel, &simulator);
}

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv) { return recorderMain(GoldenDriver::Scripted, argc, argv); }
