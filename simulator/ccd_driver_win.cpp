// The simulated camera's driver library, CCD_Driver.dll: the entry that the plug-in calls and
// the Windows edge of the simulator (its clock, its settings file, the memory behind an image
// address). The camera itself lives in sim_driver.cpp and sky_model.cpp.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/fp_guard.h"
#include "common/module_path.h"
#include "common/unique_handle.h"
#include "interface/driver_contract.h"
#include "interface/driver_entry.h"
#include "interface/driver_protocol.h"
#include "simulator/sim_driver.h"

namespace orvantelle {

namespace {

int64_t nowMicros()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Split so that the product cannot overflow however long the machine has been running.
    const int64_t f = frequency.QuadPart;
    const int64_t c = counter.QuadPart;
    return c / f * 1'000'000 + c % f * 1'000'000 / f;
}

// The folder of this library, not of the host: the settings belong to the driver, wherever
// the host that loads it lives. Empty when the path cannot be had.
std::string libraryFolder() { return folderOfModuleHolding(reinterpret_cast<const void*>(&libraryFolder)); }

// A readout thread with a small stack: a dozen of them with the default stack would commit tens
// of megabytes of the host's address space, which Wine commits whole, and a render needs little.
class WindowsThread final : public sim::ReadoutThread {
public:
    explicit WindowsThread(std::function<void()> body) : body_(std::move(body))
    {
        handle_.reset(
            CreateThread(nullptr, kStackBytes, &WindowsThread::run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
        if (!handle_)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateThread");
    }
    ~WindowsThread() override { WaitForSingleObject(handle_.get(), INFINITE); }
    WindowsThread(const WindowsThread&) = delete;
    WindowsThread& operator=(const WindowsThread&) = delete;

private:
    static constexpr SIZE_T kStackBytes = 256 * 1024;

    // Under the settings the entry gives the driver's own work, so that the frames are the same
    // whoever calls and however the host sets its unit; nothing may leave the thread unhandled.
    static DWORD WINAPI run(void* self)
    {
        applyFpSettings(kPluginFpSettings);
        try {
            static_cast<WindowsThread*>(self)->body_();
        } catch (...) {
        }
        return 0;
    }

    std::function<void()> body_;
    UniqueKernelHandle handle_;
};

class WindowsEnvironment final : public sim::DriverEnvironment {
public:
    sim::ConfigResult loadConfig() override
    {
        const std::string folder = libraryFolder();
        // A bare file name would send the profile functions to the Windows folder: without our
        // own folder the defaults stand.
        if (folder.empty())
            return sim::readConfig([](const char*) { return std::optional<std::string>(); });
        const std::string path = folder + sim::kConfigFileName;
        return sim::readConfig([&](const char* key) -> std::optional<std::string> {
            char value[256];
            const DWORD length =
                GetPrivateProfileStringA(sim::kConfigSection, key, "", value, sizeof value, path.c_str());
            if (length == 0)
                return std::nullopt;
            return std::string(value, length);
        });
    }

    // The plug-in sends its buffer's 32-bit address as a signed number.
    unsigned char* imageAt(int32_t address) override
    {
        return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
    }

    // The clocks and the process differ from one run to the next; mixed, they give a seed that
    // two runs share only by chance. Nothing here needs to be unpredictable, only different.
    uint64_t freshSeed() override
    {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        uint64_t state = static_cast<uint64_t>(counter.QuadPart);
        uint64_t seed = sim::splitMix64(state);
        state = seed ^ ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
        seed = sim::splitMix64(state);
        state = seed ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64();
        return sim::splitMix64(state);
    }

    int64_t nowMicros() override { return orvantelle::nowMicros(); }

    // A poll never waits for rows still being rendered: it reports the readout going on, and a
    // wait on another thread's progress could take the command past its few milliseconds.
    int64_t pollWaitMicros() override { return 0; }

    std::unique_ptr<sim::ReadoutThread> startReadoutThread(std::function<void()> body) override
    {
        return std::make_unique<WindowsThread>(std::move(body));
    }
};

sim::SimulatedDriver& driver()
{
    // Built on the first command, not while the loader holds its lock. Never destroyed, and the
    // library never unloaded once it is built: its readout threads may still be running when
    // the process ends or a caller frees the library, and they must find their code and their
    // driver there.
    static sim::SimulatedDriver* instance = [] {
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&libraryFolder), &self);
        return new sim::SimulatedDriver(*new WindowsEnvironment);
    }();
    return *instance;
}

// Into the plug-in's own buffer of the slot: the plug-in reads the slots through the pointers it
// put there, and owns them.
void writeSlot(DriverBlock& reply, int index, std::string_view text)
{
    char* buffer = reply.text[index];   // slot index + 1
    if (buffer == nullptr)
        return;
    const size_t length = std::min<size_t>(text.size(), kBlockTextSize - 1);
    std::copy_n(text.data(), length, buffer);
    buffer[length] = '\0';
}

void writeReply(DriverBlock& reply, const sim::Reply& texts)
{
    const int count = static_cast<int>(std::min<size_t>(texts.size(), kMaxBlockStrings));
    for (int i = 0; i < count; ++i)
        writeSlot(reply, i, texts[static_cast<size_t>(i)]);
    reply.count = count;
}

}  // namespace

}   // namespace orvantelle
using namespace orvantelle;

// Undecorated through CCD_Driver.def.
extern "C" void ORV_STDCALL AskForExecuteCCDCommand(DriverBlock* command, DriverBlock* reply)
{
    answerDriverCall(
        reply, [&](DriverBlock& r) { writeReply(r, driver().execute(protocol::commandWords(command), nowMicros())); },
        [](DriverBlock& r) {
            writeSlot(r, 0, protocol::kFailed);
            writeSlot(r, 1, "simulator out of memory");
            r.count = 2;
        });
}

namespace orvantelle {

namespace {

// The stars of the open camera, or of the settings file as it stands when none is open yet.
std::vector<sim::Star> currentStars()
{
    if (driver().isOpen())
        return driver().stars();
    WindowsEnvironment environment;
    const sim::ConfigResult settings = environment.loadConfig();
    const sim::SimConfig config = settings.error.empty() ? settings.config : sim::SimConfig{};
    return sim::sceneStars(config.width, config.height);
}

}  // namespace

}   // namespace orvantelle

// For tests that check where the stars land in a frame taken through the plug-in.
extern "C" int32_t __cdecl SIM_StarCount(void)
{
    FpGuard guard;
    try {
        return static_cast<int32_t>(currentStars().size());
    } catch (...) {
        return 0;
    }
}

// Star `index` (from 0): centre in sensor pixels counted from 1, flux in ADU per second.
// Returns 1, or 0 for an index out of range.
extern "C" int32_t __cdecl SIM_Star(int32_t index, double* x, double* y, double* flux)
{
    FpGuard guard;
    try {
        const std::vector<sim::Star> stars = currentStars();
        if (index < 0 || static_cast<size_t>(index) >= stars.size() || x == nullptr || y == nullptr || flux == nullptr)
            return 0;
        const sim::Star& star = stars[static_cast<size_t>(index)];
        *x = star.x;
        *y = star.y;
        *flux = star.flux;
        return 1;
    } catch (...) {
        return 0;
    }
}
