// The camera simulator's CCD_Driver.dll driven directly, as the plug-in drives a driver: its
// exports and calling convention, its replies, its real-time states, the frames it writes into
// the caller's buffer, its refusals and its settings file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/module_path.h"
#include "common/unique_handle.h"
#include "host_folder.h"
#include "interface/driver_contract.h"
#include "interface/driver_protocol.h"
#include "simulator/sim_driver.h"
#include "simulator/sky_model.h"
#include "simulator_driver.h"

namespace orvantelle {

namespace {

using StarCountFn = int32_t(__cdecl*)();
using StarFn = int32_t(__cdecl*)(int32_t, double*, double*, double*);

constexpr uint16_t kUntouched = 0xA5A5;   // above the saturation level either way round: no sample
constexpr size_t kGuardSamples = 256;

double nowMs()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// How many rows of a buffer of `height` rows of `width` samples hold samples (by their first
// sample), and whether they are the first rows and no others: rows go in in order.
struct RowsHeld {
    int32_t rows = 0;
    bool inOrder = true;
};

RowsHeld rowsHeld(const uint16_t* buffer, int32_t width, int32_t height)
{
    // From the last row up: while the driver writes, a row seen written means that every row
    // before it is written too, so a scan in this direction cannot see a gap that is not there.
    auto written = [&](int32_t r) { return buffer[static_cast<size_t>(r) * width] != kUntouched; };
    RowsHeld held;
    int32_t r = height;
    while (r > 0 && !written(r - 1))
        --r;
    held.rows = r;
    for (int32_t below = 0; below < r; ++below)
        held.inOrder = held.inOrder && written(below);
    return held;
}

// The buffer holds `request`'s frame of the model, in the driver's byte order. Row by row, so
// that a frame of 61 million samples needs no second copy.
::testing::AssertionResult holdsTheModelFrame(const uint16_t* buffer, const sim::Scene& scene,
                                              const sim::FrameRequest& request, int32_t rows = INT32_MAX)
{
    const sim::FrameRenderer model(scene, request);
    std::vector<uint16_t> row(static_cast<size_t>(model.width()));
    std::vector<double> scratch;
    for (int32_t r = 0; r < std::min(rows, model.height()); ++r) {
        model.renderRows(r, 1, row.data(), scratch);
        const uint16_t* got = buffer + static_cast<size_t>(r) * model.width();
        for (int32_t c = 0; c < model.width(); ++c)
            if (protocol::exchangeSampleBytes(got[c]) != row[static_cast<size_t>(c)])
                return ::testing::AssertionFailure()
                    << "row " << r + 1 << ", column " << c + 1 << ": " << protocol::exchangeSampleBytes(got[c])
                    << " where the model has " << row[static_cast<size_t>(c)];
    }
    return ::testing::AssertionSuccess();
}

// Run as a child process by the test of a process that ends during a readout.
constexpr char kChildVariable[] = "SIMULATOR_TESTS_CHILD";
constexpr int kChildDone = 42;

// A host that starts the readout of a frame of the largest sensor and, while the frame is being
// rendered and written, frees the library ("free") or not, then ends as a program ends, through
// exit, its buffer still in the driver's hands. Or one that ends right after its first open
// ("open"), while the simulator's threads may still be starting: run by quick_exit.sh, since
// the crash it looks for comes after the exit code is set, and only Wine's own exit status
// shows it.
int endWhileAFrameIsRendered(const std::string& mode)
{
    const HMODULE module = LoadLibraryA((hostFolder() + "CCD_Driver.dll").c_str());
    if (module == nullptr)
        return 2;
    const auto driverEntry = reinterpret_cast<DriverEntryFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "AskForExecuteCCDCommand")));
    if (driverEntry == nullptr)
        return 3;
    Blocks blocks;
    if (!succeeded(sendTo(driverEntry, blocks, openCommand(0))))
        return 4;
    if (mode == "open") {
        // Soon after, as a host that quits on a setting the camera refuses: somewhere in the
        // few milliseconds in which the threads start, a different moment in each process.
        Sleep(GetCurrentProcessId() % 9);
        return kChildDone;
    }
    if (!succeeded(sendTo(driverEntry, blocks, exposeCommand(0, 1, 9576, 1, 6388, 1))))
        return 4;
    static std::vector<uint16_t> frame(static_cast<size_t>(9576) * 6388);
    if (!succeeded(sendTo(driverEntry, blocks, startReadoutCommand(frame.data()))))
        return 5;
    Sleep(300);
    if (mode == "free") {
        FreeLibrary(module);
        Sleep(300);
    }
    return kChildDone;
}

[[maybe_unused]] const bool gRunsAsChild = [] {
    char mode[16] = {};
    if (GetEnvironmentVariableA(kChildVariable, mode, sizeof mode) == 0)
        return false;
    std::exit(endWhileAFrameIsRendered(mode));
}();

// This program run again in its folder as the child of `mode`; its exit code.
DWORD runAsChild(const char* mode)
{
    const std::optional<std::string> path = modulePath(nullptr);
    if (!path)
        return GetLastError();
    std::string commandLine = "\"" + *path + "\"";
    SetEnvironmentVariableA(kChildVariable, mode);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(path->c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        hostFolder().c_str(), &startup, &process);
    SetEnvironmentVariableA(kChildVariable, nullptr);
    if (!started)
        return GetLastError();
    const UniqueKernelHandle child(process.hProcess);
    const UniqueKernelHandle childThread(process.hThread);
    DWORD exitCode = 0;
    if (WaitForSingleObject(child.get(), 60000) != WAIT_OBJECT_0)
        TerminateProcess(child.get(), 1);
    GetExitCodeProcess(child.get(), &exitCode);
    return exitCode;
}

class SimulatorDll : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The copy of the simulator beside this program: the settings file that a test writes
        // lands in this program's folder, never in the release folder.
        module = LoadLibraryA((hostFolder() + "CCD_Driver.dll").c_str());
        ASSERT_NE(module, nullptr);
        entry = resolve<DriverEntryFn>("AskForExecuteCCDCommand");
        starCount = resolve<StarCountFn>("SIM_StarCount");
        star = resolve<StarFn>("SIM_Star");
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(starCount, nullptr);
        ASSERT_NE(star, nullptr);
    }

    // The frames of these tests repeat run after run only with a seed: without one the
    // simulator's noise is new at every open. A test may write settings of its own.
    void SetUp() override { writeSettings("[Simulator]\r\nSeed=1\r\n"); }
    void TearDown() override { DeleteFileA((hostFolder() + "CCD_Driver.ini").c_str()); }

    static void writeSettings(const char* text)
    {
        std::ofstream out(hostFolder() + "CCD_Driver.ini", std::ios::binary | std::ios::trunc);
        out << text;
    }

    template <typename Fn>
    static Fn resolve(const char* name)
    {
        // Through the generic function type: the export's real type is the caller's knowledge.
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }

    Reply send(const std::vector<std::string>& words) { return sendTo(entry, blocks, words); }

    Reply open(int32_t readSpeed = 4) { return send(openCommand(readSpeed)); }

    Reply expose(int64_t ms, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t bin, bool shutterOpen = true)
    {
        return send(exposeCommand(ms, x1, x2, y1, y2, bin, shutterOpen));
    }

    std::string state()
    {
        const Reply r = send({"CCDStatus", "CCD# = 1"});
        EXPECT_GE(r.size(), 2u);
        EXPECT_EQ(r.empty() ? "" : r[0], "SUCCES");
        return r.size() >= 2 ? r[1] : std::string();
    }

    void waitForExposureEnd()
    {
        const double giveUp = nowMs() + 10000;
        while (state() != "EXPOSURE_COMPLETED" && nowMs() < giveUp)
            Sleep(10);
    }

    static Reply startReadout(SimulatorDll& t, int32_t address)
    {
        return t.send({"StartReadoutCCD", "CCD# = 1", "ImageAddress = " + std::to_string(address)});
    }

    // A sensor of its own in the settings file, its noise fixed.
    static void useSensor(int32_t width, int32_t height, uint64_t seed)
    {
        const std::string text = "[Simulator]\r\nWidthPixels=" + std::to_string(width)
            + "\r\nHeightPixels=" + std::to_string(height) + "\r\nSeed=" + std::to_string(seed) + "\r\n";
        writeSettings(text.c_str());
    }

    // Reads the finished exposure out as the plug-in does, polling every 50 ms, and gives the
    // samples in host order. `polls` receives the number of polls that found the readout going.
    std::vector<uint16_t> readOut(size_t samples, int* readoutPolls = nullptr, bool* sawPartialFrame = nullptr)
    {
        buffer.assign(samples + kGuardSamples, kUntouched);
        const Reply started = startReadout(*this, static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffer.data())));
        EXPECT_EQ(started.empty() ? "" : started[0], "SUCCES");
        int polls = 0;
        bool partial = false;
        const double giveUp = nowMs() + 10000;
        for (;;) {
            Sleep(50);
            const std::string s = state();
            if (s != "READOUT_in_PROGRESS" || nowMs() > giveUp) {
                EXPECT_EQ(s, "Idle");
                break;
            }
            ++polls;
            const size_t written = static_cast<size_t>(
                std::count_if(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(samples),
                              [](uint16_t v) { return v != kUntouched; }));
            partial = partial || (written > 0 && written < samples);
        }
        if (readoutPolls != nullptr)
            *readoutPolls = polls;
        if (sawPartialFrame != nullptr)
            *sawPartialFrame = partial;
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(samples), buffer.end(),
                                [](uint16_t v) { return v == kUntouched; }))
            << "nothing is written past the frame";
        std::vector<uint16_t> frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(samples));
        for (uint16_t& v : frame)
            v = protocol::exchangeSampleBytes(v);
        return frame;
    }

    static std::vector<sim::Star> exportedStars()
    {
        std::vector<sim::Star> stars(static_cast<size_t>(starCount()));
        for (size_t i = 0; i < stars.size(); ++i)
            EXPECT_EQ(star(static_cast<int32_t>(i), &stars[i].x, &stars[i].y, &stars[i].flux), 1) << "star " << i;
        return stars;
    }

    static sim::FrameRequest request(int64_t ms, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t bin,
                                     uint64_t frameIndex, bool shutterOpen = true, uint64_t seed = 1)
    {
        sim::FrameRequest r;
        r.x1 = x1;
        r.x2 = x2;
        r.y1 = y1;
        r.y2 = y2;
        r.binX = r.binY = bin;
        r.exposedMs = ms;
        r.shutterOpen = shutterOpen;
        r.seed = seed;
        r.frameIndex = frameIndex;
        return r;
    }

    // The light of a star in a frame: the samples of a box around it above what the model
    // gives the same pixels without any star (the sky through the optics, the bias and the
    // sensor's pattern).
    static double starLight(const std::vector<uint16_t>& frame, const sim::FrameRequest& r, const sim::Star& s,
                            const sim::Scene& scene)
    {
        const sim::Scene empty{{}, scene.sensor, scene.optics};
        const int32_t w = sim::frameWidth(r);
        const double c = sim::frameCoordinate(s.x, r.x1, r.binX);
        const double row = sim::frameCoordinate(s.y, r.y1, r.binY);
        const int32_t reach = 8 / r.binX + 1;
        double sum = 0.0;
        for (int32_t y = static_cast<int32_t>(std::lround(row)) - reach; y <= std::lround(row) + reach; ++y)
            for (int32_t x = static_cast<int32_t>(std::lround(c)) - reach; x <= std::lround(c) + reach; ++x)
                if (x >= 1 && x <= w && y >= 1 && y <= sim::frameHeight(r))
                    sum += frame[static_cast<size_t>(y - 1) * w + (x - 1)] - sim::expectedSample(empty, r, x, y);
        return sum;
    }

    static double throughOptics(const sim::Scene& scene, const sim::Star& s)
    {
        return sim::opticsFactor(scene.optics, static_cast<int32_t>(std::lround(s.x)),
                                 static_cast<int32_t>(std::lround(s.y)));
    }

    static inline HMODULE module = nullptr;
    static inline DriverEntryFn entry = nullptr;
    static inline StarCountFn starCount = nullptr;
    static inline StarFn star = nullptr;
    Blocks blocks;
    std::vector<uint16_t> buffer;
};

// The names of the libraries a loaded module imports.
std::vector<std::string> importedLibraries(HMODULE m)
{
    const auto* base = reinterpret_cast<const unsigned char*>(m);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        std::string name(reinterpret_cast<const char*>(base + d->Name));
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(tolower(c)); });
        names.push_back(name);
    }
    return names;
}

// Calls the entry with the two block addresses pushed and reports how many bytes of arguments
// are left on the stack afterwards: 0 for a stdcall routine, which removes them itself.
int32_t argumentBytesLeft(DriverEntryFn fn, DriverBlock* command, DriverBlock* reply)
{
    struct Call { DriverEntryFn fn; DriverBlock* command; DriverBlock* reply; } call{fn, command, reply};
    int32_t left;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "pushl 8(%%ebx)\n\t"
        "pushl 4(%%ebx)\n\t"
        "call *(%%ebx)\n\t"
        "movl %%esi, %%eax\n\t"
        "subl %%esp, %%eax\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(left)
        : "b"(&call)
        : "esi", "ecx", "edx", "memory", "cc");
    return left;
}

}  // namespace

TEST_F(SimulatorDll, ExportsTheUndecoratedEntryAndNeedsOnlySystemLibraries)
{
    EXPECT_EQ(GetProcAddress(module, "AskForExecuteCCDCommand@8"), nullptr) << "the decoration stays inside";
    const std::vector<std::string> imports = importedLibraries(module);
    EXPECT_FALSE(imports.empty());
    const std::string system[] = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"};
    for (const std::string& name : imports)
        EXPECT_NE(std::find(std::begin(system), std::end(system), name), std::end(system)) << "imports " << name;
}

TEST_F(SimulatorDll, TheEntryRemovesItsOwnArgumentsAndWritesIntoTheCallersBuffers)
{
    blocks.setCommand({"GetDriverCCD_DLLinfos"});
    EXPECT_EQ(argumentBytesLeft(entry, &blocks.command, &blocks.reply), 0);
    ASSERT_GE(blocks.reply.count, 1);
    for (int i = 0; i < kMaxBlockStrings; ++i)
        ASSERT_EQ(blocks.reply.text[i], blocks.replyBuffers[static_cast<size_t>(i)].data()) << "slot " << i + 1;
    EXPECT_STREQ(blocks.reply.text[0], "SUCCES");
    EXPECT_EQ(blocks.reply.text[blocks.reply.count][0], 'Z') << "slots past the count stay as they were";
}

TEST_F(SimulatorDll, KeepsTheCallersFloatingPointSettings)
{
    ASSERT_EQ(open()[0], "SUCCES");
    // Unmasked invalid-operation, zero-divide and overflow, as some hosts run; 53-bit precision.
    const uint16_t hostControl = 0x1232;
    uint16_t before = 0, after = 0;
    uint32_t mxcsrBefore = 0, mxcsrAfter = 0;
    const uint32_t hostMxcsr = 0x1F80 | 0x2000;   // rounding down
    uint32_t savedMxcsr = 0;
    uint16_t savedControl = 0;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(savedControl), "=m"(savedMxcsr));
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(hostControl), "m"(hostMxcsr));
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(before), "=m"(mxcsrBefore));
    const Reply exposed = expose(0, 1, 64, 1, 64, 1);
    buffer.assign(64 * 64, kUntouched);
    const Reply readout = startReadout(*this, static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffer.data())));
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(after), "=m"(mxcsrAfter));
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(savedControl), "m"(savedMxcsr));
    EXPECT_EQ(after, before);
    EXPECT_EQ(mxcsrAfter & 0xFFC0, mxcsrBefore & 0xFFC0) << "the control bits, not the sticky flags";
    EXPECT_EQ(exposed[0], "SUCCES");
    EXPECT_EQ(readout[0], "SUCCES") << "the frame is rendered under the driver's own settings";
    Sleep(100);
    state();   // let the readout finish into the buffer that still exists
}

TEST_F(SimulatorDll, AnswersTheConnectionCommands)
{
    const Reply infos = send({"GetDriverCCD_DLLinfos"});
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos[0], "SUCCES");
    const Reply opened = open();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0], "SUCCES");
    EXPECT_EQ(send({"GetCCD_infos", "CCD# = 1"}),
              (Reply{"SUCCES", "InfoCCD_NAME = Orvantelle CCD Simulator", "InfoCCD_HasRegulationTempCaps = FALSE",
                     "InfoCCD_HasEmbeddedShutter = TRUE", "InfoCCD_PixelsSizeX = 9000", "InfoCCD_PixelsSizeY = 9000"}));
    EXPECT_EQ(send({"GetClockModes", "CCD# = 1", "ClockMode = 1"}),
              (Reply{"SUCCES", "WidthPixels = 768", "HeightPixels = 512"}));
    EXPECT_EQ(state(), "Idle");
}

TEST_F(SimulatorDll, ReportsTheExposureCompletedOnlyOnceItsTimeHasPassed)
{
    ASSERT_EQ(open()[0], "SUCCES");
    const double start = nowMs();
    ASSERT_EQ(expose(300, 1, 768, 1, 512, 1), Reply{"SUCCES"});
    int exposingPolls = 0;
    std::string s;
    while ((s = state()) == "EXPOSURE_in_PROGRESS" && nowMs() - start < 5000) {
        ++exposingPolls;
        Sleep(5);
    }
    const double elapsed = nowMs() - start;
    EXPECT_EQ(s, "EXPOSURE_COMPLETED");
    EXPECT_GE(elapsed, 300.0);
    EXPECT_LT(elapsed, 2000.0) << "loose: the end is not missed";
    EXPECT_GT(exposingPolls, 0);
}

TEST_F(SimulatorDll, ReadsOutAFullFrameProgressivelyWithTheStarsOfTheSkyModel)
{
    ASSERT_EQ(open()[0], "SUCCES");
    const std::vector<sim::Star> stars = exportedStars();
    const sim::Scene scene = sim::makeScene(768, 512);
    const std::vector<sim::Star>& model = scene.stars;
    ASSERT_EQ(stars.size(), model.size());
    for (size_t i = 0; i < stars.size(); ++i) {
        EXPECT_EQ(stars[i].x, model[i].x) << "star " << i;
        EXPECT_EQ(stars[i].y, model[i].y) << "star " << i;
        EXPECT_EQ(stars[i].flux, model[i].flux) << "star " << i;
    }
    double x = 0, y = 0, f = 0;
    EXPECT_EQ(star(static_cast<int32_t>(stars.size()), &x, &y, &f), 0) << "past the last star";

    ASSERT_EQ(expose(300, 1, 768, 1, 512, 1)[0], "SUCCES");
    waitForExposureEnd();
    int polls = 0;
    bool partial = false;
    const std::vector<uint16_t> frame = readOut(768 * 512, &polls, &partial);
    EXPECT_GT(polls, 0) << "a full frame takes a while to read";
    EXPECT_TRUE(partial) << "rows arrive on the polls, not all at once";
    EXPECT_EQ(frame, sim::renderFrame(scene, request(300, 1, 768, 1, 512, 1, 1)))
        << "exactly the model's first frame, in the driver's byte order";
    for (int i = 0; i < sim::kBrightStarCount; ++i) {
        const sim::Star& s = stars[static_cast<size_t>(i)];
        const size_t at = static_cast<size_t>(std::lround(s.y) - 1) * 768 + static_cast<size_t>(std::lround(s.x) - 1);
        EXPECT_GT(frame[at], 3000) << "bright star " << i << " at " << s.x << ", " << s.y;
    }
}

TEST_F(SimulatorDll, ADarkFrameHoldsNoStar)
{
    ASSERT_EQ(open()[0], "SUCCES");
    const std::vector<sim::Star> stars = exportedStars();
    const sim::Scene scene = sim::makeScene(768, 512);
    ASSERT_EQ(expose(300, 1, 768, 1, 512, 1, false)[0], "SUCCES");
    waitForExposureEnd();
    const std::vector<uint16_t> frame = readOut(768 * 512);
    const sim::FrameRequest r = request(300, 1, 768, 1, 512, 1, 1, false);
    EXPECT_EQ(frame, sim::renderFrame(scene, r));
    // No sample lies further from the starless model than its noise allows.
    const sim::Scene empty{{}, scene.sensor};
    int outside = 0;
    for (int32_t row = 1; row <= 512; ++row)
        for (int32_t column = 1; column <= 768; ++column) {
            const double expected = sim::expectedSample(empty, r, column, row);
            const double bound = 6.0 * (std::sqrt(expected - sim::kBiasLevel) + sim::kReadNoise) + 0.5;
            outside += std::abs(frame[static_cast<size_t>(row - 1) * 768 + (column - 1)] - expected) > bound;
        }
    EXPECT_EQ(outside, 0);
    for (const sim::Star& s : stars)
        EXPECT_NEAR(starLight(frame, r, s, scene), 0.0, 1000.0) << "star at " << s.x << ", " << s.y;
}

TEST_F(SimulatorDll, BinningSumsTheLightAndTheWindowCropsWhereTheStarsBelong)
{
    ASSERT_EQ(open()[0], "SUCCES");
    const std::vector<sim::Star> stars = exportedStars();
    const sim::Scene scene = sim::makeScene(768, 512);
    const sim::Star& target = stars[1];
    const int32_t x1 = static_cast<int32_t>(target.x) - 31;
    const int32_t y1 = static_cast<int32_t>(target.y) - 21;
    double light[2] = {};
    for (int32_t bin = 1; bin <= 2; ++bin) {
        const sim::FrameRequest r = request(250, x1, x1 + 63, y1, y1 + 47, bin, static_cast<uint64_t>(bin));
        ASSERT_EQ(expose(250, r.x1, r.x2, r.y1, r.y2, bin)[0], "SUCCES") << "bin " << bin;
        waitForExposureEnd();
        const std::vector<uint16_t> frame = readOut(static_cast<size_t>(64 / bin) * (48 / bin));
        EXPECT_EQ(frame, sim::renderFrame(scene, r)) << "bin " << bin;
        light[bin - 1] = starLight(frame, r, target, scene);
        // The star's centre pixel lands in the box that frameCoordinate names.
        const int32_t column = static_cast<int32_t>(std::lround(target.x)) - x1;
        const int32_t row = static_cast<int32_t>(std::lround(target.y)) - y1;
        const size_t at = static_cast<size_t>(row / bin) * (64 / bin) + static_cast<size_t>(column / bin);
        EXPECT_EQ(*std::max_element(frame.begin(), frame.end()), frame[at]) << "bin " << bin;
    }
    // The optics pass the star the part of its light that they pass the pixel at its centre.
    const double passed = target.flux * 0.25 * throughOptics(scene, target);
    EXPECT_NEAR(light[0], passed, passed * 0.05);
    EXPECT_NEAR(light[1], light[0], light[0] * 0.05) << "a box holds the light of its four pixels";
}

TEST_F(SimulatorDll, AnAbortReportsTheTimeDoneAndReadsOutTheShorterExposure)
{
    ASSERT_EQ(open()[0], "SUCCES");
    const std::vector<sim::Star> stars = exportedStars();
    const sim::Scene scene = sim::makeScene(768, 512);
    const sim::Star& target = stars[0];
    const int32_t x1 = static_cast<int32_t>(target.x) - 20;
    const int32_t y1 = static_cast<int32_t>(target.y) - 20;
    const double start = nowMs();
    ASSERT_EQ(expose(5000, x1, x1 + 39, y1, y1 + 39, 1)[0], "SUCCES");
    Sleep(300);
    const Reply aborted = send({"AbortExposure", "CCD# = 1"});
    const double elapsed = nowMs() - start;
    ASSERT_EQ(aborted.size(), 2u);
    EXPECT_EQ(aborted[0], "SUCCES");
    ASSERT_EQ(aborted[1].rfind("TimeDone = ", 0), 0u) << aborted[1];
    const int64_t done = std::stoll(aborted[1].substr(11));
    EXPECT_GE(done, 250) << "about the 300 ms slept";
    EXPECT_LE(done, static_cast<int64_t>(elapsed));
    EXPECT_EQ(state(), "EXPOSURE_COMPLETED") << "at once";

    const sim::FrameRequest r = request(done, x1, x1 + 39, y1, y1 + 39, 1, 1);
    const std::vector<uint16_t> frame = readOut(40 * 40);
    EXPECT_EQ(frame, sim::renderFrame(scene, r));
    const double light = target.flux * static_cast<double>(done) / 1000.0 * throughOptics(scene, target);
    EXPECT_NEAR(starLight(frame, r, target, scene), light, light * 0.05)
        << "the light of the time exposed, not of the time asked";
}

TEST_F(SimulatorDll, RefusesWhatARealCameraCannotDo)
{
    ASSERT_EQ(open()[0], "SUCCES");
    struct Case { const char* name; std::vector<std::string> command; };
    const Case refusals[] = {
        {"readout before any exposure", {"StartReadoutCCD", "CCD# = 1", "ImageAddress = 65536"}},
        {"window outside the sensor",
         {"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 100", "X1 = 1", "X2 = 769", "Y1 = 1", "Y2 = 512",
          "BinningX = 1", "BinningY = 1", "ShutterOpen = 1"}},
        {"binning 5",
         {"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 100", "X1 = 1", "X2 = 768", "Y1 = 1", "Y2 = 512",
          "BinningX = 5", "BinningY = 5", "ShutterOpen = 1"}},
        {"binning 0",
         {"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 100", "X1 = 1", "X2 = 768", "Y1 = 1", "Y2 = 512",
          "BinningX = 0", "BinningY = 0", "ShutterOpen = 1"}},
        {"another camera", {"CCDStatus", "CCD# = 2"}},
        {"an unknown command", {"TakePicture", "CCD# = 1"}},
    };
    for (const Case& c : refusals) {
        const Reply r = send(c.command);
        ASSERT_EQ(r.size(), 2u) << c.name;
        EXPECT_EQ(r[0], "FAILED") << c.name;
        EXPECT_FALSE(r[1].empty()) << c.name << ": a reason";
    }

    ASSERT_EQ(expose(0, 1, 32, 1, 32, 1)[0], "SUCCES");
    const Reply noBuffer = startReadout(*this, 0);
    ASSERT_EQ(noBuffer.size(), 2u);
    EXPECT_EQ(noBuffer[0], "FAILED") << "address 0 is never written";
    EXPECT_EQ(state(), "EXPOSURE_COMPLETED");
    EXPECT_EQ(readOut(32 * 32), sim::renderFrame(sim::makeScene(768, 512), request(0, 1, 32, 1, 32, 1, 1)))
        << "the image is still there for a proper buffer";
}

TEST_F(SimulatorDll, ReadsItsSettingsFileAtEachOpen)
{
    const std::string ini = hostFolder() + "CCD_Driver.ini";
    writeSettings("[Simulator]\r\nName=Wine Test Cam\r\nWidthPixels=320\r\nHeightPixels=240\r\nSeed=77\r\n");
    ASSERT_EQ(open()[0], "SUCCES");
    EXPECT_EQ(send({"GetCCD_infos", "CCD# = 1"})[1], "InfoCCD_NAME = Wine Test Cam");
    EXPECT_EQ(send({"GetClockModes", "CCD# = 1", "ClockMode = 1"}),
              (Reply{"SUCCES", "WidthPixels = 320", "HeightPixels = 240"}));
    const std::vector<sim::Star> stars = exportedStars();
    const sim::Scene model = sim::makeScene(320, 240);
    ASSERT_EQ(stars.size(), model.stars.size());
    for (size_t i = 0; i < stars.size(); ++i)
        EXPECT_TRUE(stars[i].x == model.stars[i].x && stars[i].y == model.stars[i].y) << "star " << i;
    EXPECT_EQ(expose(0, 1, 321, 1, 240, 1)[0], "FAILED") << "the configured sensor is the one checked";
    ASSERT_EQ(expose(0, 1, 320, 1, 240, 2)[0], "SUCCES");
    EXPECT_EQ(readOut(160 * 120), sim::renderFrame(model, request(0, 1, 320, 1, 240, 2, 1, true, 77)));

    writeSettings("[Simulator]\r\nWidthPixels=10\r\n");
    const Reply refused = open();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0], "FAILED");
    EXPECT_NE(refused[1].find("WidthPixels"), std::string::npos) << refused[1];

    DeleteFileA(ini.c_str());
    ASSERT_EQ(open()[0], "SUCCES");
    EXPECT_EQ(send({"GetClockModes", "CCD# = 1", "ClockMode = 1"})[1], "WidthPixels = 768") << "no file: the defaults";
}

// The panel of the settings file, switched on: the frames of an open shutter are the model's
// panel frames, and a dark stays a dark; switched off again at the next open, the sky is back.
TEST_F(SimulatorDll, AFlatPanelInTheSettingsFileLightsTheOpenShutterFrames)
{
    writeSettings("[Simulator]\r\nSeed=5\r\nFlatPanel=1\r\nPanelBrightness=7000\r\n");
    ASSERT_EQ(open()[0], "SUCCES");
    const sim::Scene scene = sim::makeScene(768, 512);
    struct Case {
        const char* name;
        bool shutterOpen;
        int32_t bin;
    };
    const Case cases[] = {{"flat", true, 1}, {"flat, bin 2", true, 2}, {"flat dark", false, 1}};
    uint64_t index = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(expose(1500, 1, 768, 1, 512, c.bin, c.shutterOpen)[0], "SUCCES") << c.name;
        waitForExposureEnd();
        const std::vector<uint16_t> frame = readOut(static_cast<size_t>(768 / c.bin) * (512 / c.bin));
        sim::FrameRequest r = request(1500, 1, 768, 1, 512, c.bin, ++index, c.shutterOpen, 5);
        r.panel = {true, 7000.0};
        EXPECT_TRUE(frame == sim::renderFrame(scene, r)) << c.name;
    }
    writeSettings("[Simulator]\r\nSeed=5\r\nFlatPanel=0\r\nPanelBrightness=7000\r\n");
    ASSERT_EQ(open()[0], "SUCCES");
    ASSERT_EQ(expose(300, 1, 768, 1, 512, 1)[0], "SUCCES");
    waitForExposureEnd();
    EXPECT_TRUE(readOut(768 * 512) == sim::renderFrame(scene, request(300, 1, 768, 1, 512, 1, 1, true, 5)))
        << "the panel off: the sky";
}

// Two runs of a camera whose settings fix no seed: the noise of their first dark differs, the
// hot pixels stand in the same places in both.
TEST_F(SimulatorDll, WithoutASeedEachOpenHasNewNoiseAndTheSamePattern)
{
    DeleteFileA((hostFolder() + "CCD_Driver.ini").c_str());
    const sim::Scene scene = sim::makeScene(768, 512);
    std::vector<uint16_t> darks[2];
    for (std::vector<uint16_t>& dark : darks) {
        ASSERT_EQ(open()[0], "SUCCES");
        ASSERT_EQ(expose(1000, 1, 768, 1, 512, 1, false)[0], "SUCCES");
        waitForExposureEnd();
        dark = readOut(768 * 512);
        ASSERT_EQ(dark.size(), static_cast<size_t>(768 * 512));
    }
    size_t same = 0;
    for (size_t i = 0; i < darks[0].size(); ++i)
        same += darks[0][i] == darks[1][i];
    EXPECT_LT(same, darks[0].size() / 4) << "the first dark of two runs";
    for (const sim::HotPixel& h : scene.sensor.hotPixels) {
        if (h.rate < 200)
            continue;   // faint ones hide in the noise of a 1 s dark
        const size_t at = static_cast<size_t>(h.y - 1) * 768 + static_cast<size_t>(h.x - 1);
        for (const std::vector<uint16_t>& dark : darks)
            EXPECT_GT(dark[at], sim::kBiasLevel + sim::kBiasRiseAcross + sim::kBiasRiseDown + 100.0)
                << "hot pixel at " << h.x << ", " << h.y;
    }
}

// The largest sensors at the fastest read speed, polled as the plug-in polls: every poll finds
// the first rows of the frame and nothing after them, some find it partly read, and once the
// state leaves the readout the buffer holds the model's frame.
TEST_F(SimulatorDll, TheLargestSensorsReadOutRowAfterRowAsTheModel)
{
    struct Case {
        int32_t width, height, bin;
    };
    const Case cases[] = {{4096, 4096, 1}, {9576, 6388, 1}, {9576, 6388, 3}};
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.width) + " x " + std::to_string(c.height) + ", binning " + std::to_string(c.bin);
        useSensor(c.width, c.height, 5);
        ASSERT_TRUE(succeeded(open(0))) << name;
        ASSERT_TRUE(succeeded(expose(200, 1, c.width, 1, c.height, c.bin))) << name;
        waitForExposureEnd();
        const sim::FrameRequest r = request(200, 1, c.width, 1, c.height, c.bin, 1, true, 5);
        const int32_t w = sim::frameWidth(r), h = sim::frameHeight(r);
        const size_t samples = static_cast<size_t>(w) * h;
        buffer.assign(samples + kGuardSamples, kUntouched);
        const Reply started = send(startReadoutCommand(buffer.data()));
        ASSERT_TRUE(succeeded(started)) << name;
        const std::string modelTime = "ReadoutTime = " + std::to_string((sim::readoutMicros(samples, 0) + 999) / 1000);
        EXPECT_NE(std::find(started.begin(), started.end(), modelTime), started.end()) << name;

        int partlyRead = 0;
        int32_t before = 0;
        const double giveUp = nowMs() + 120000;
        std::string s;
        while ((s = state()) == "READOUT_in_PROGRESS" && nowMs() < giveUp) {
            const RowsHeld held = rowsHeld(buffer.data(), w, h);
            EXPECT_TRUE(held.inOrder) << name << ": " << held.rows << " rows";
            EXPECT_GE(held.rows, before) << name;
            before = held.rows;
            partlyRead += held.rows > 0 && held.rows < h;
            Sleep(100);
        }
        EXPECT_EQ(s, "Idle") << name;
        EXPECT_GT(partlyRead, 0) << name << ": the rows arrive during the readout";
        EXPECT_TRUE(holdsTheModelFrame(buffer.data(), sim::makeScene(c.width, c.height), r)) << name;
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(samples), buffer.end(),
                                [](uint16_t v) { return v == kUntouched; }))
            << name << ": nothing past the frame";
    }
}

// An abort or a new open during the readout of a large frame: the reply comes with the first
// rows of the model's frame in the buffer and nothing after them, and from then on the buffer
// is the caller's again and stays as it is.
TEST_F(SimulatorDll, AnAbortOrAnOpenStopsTheReadoutWhereItIs)
{
    struct Case {
        const char* name;
        std::vector<std::string> command;
    };
    const Case cases[] = {{"an abort", {"AbortExposure", "CCD# = 1"}}, {"an open", openCommand(0)}};
    useSensor(4096, 4096, 6);
    const sim::Scene scene = sim::makeScene(4096, 4096);
    for (const Case& c : cases) {
        ASSERT_TRUE(succeeded(open(0))) << c.name;
        ASSERT_TRUE(succeeded(expose(0, 1, 4096, 1, 4096, 1))) << c.name;
        buffer.assign(static_cast<size_t>(4096) * 4096, kUntouched);
        ASSERT_TRUE(succeeded(send(startReadoutCommand(buffer.data())))) << c.name;
        Sleep(1000);   // about a third of the readout time
        EXPECT_TRUE(succeeded(send(c.command))) << c.name;
        const std::vector<uint16_t> atTheReply = buffer;
        const RowsHeld held = rowsHeld(atTheReply.data(), 4096, 4096);
        EXPECT_TRUE(held.inOrder) << c.name;
        EXPECT_GT(held.rows, 0) << c.name << ": the readout was under way";
        EXPECT_LT(held.rows, 4096) << c.name << ": the readout was not over";
        EXPECT_TRUE(
            holdsTheModelFrame(atTheReply.data(), scene, request(0, 1, 4096, 1, 4096, 1, 1, true, 6), held.rows))
            << c.name;
        Sleep(3000);   // past the end of the readout it stopped
        EXPECT_NE(state(), "READOUT_in_PROGRESS") << c.name;
        EXPECT_TRUE(buffer == atTheReply) << c.name << ": written after the reply";
    }
}

// An exposure asked while a large frame is read out is refused, and the readout goes on to the
// model's frame.
TEST_F(SimulatorDll, AnExposureDuringTheReadoutIsRefusedAndTheFrameComesWhole)
{
    useSensor(4096, 4096, 8);
    ASSERT_TRUE(succeeded(open(0)));
    ASSERT_TRUE(succeeded(expose(0, 1, 4096, 1, 4096, 1)));
    buffer.assign(static_cast<size_t>(4096) * 4096, kUntouched);
    ASSERT_TRUE(succeeded(send(startReadoutCommand(buffer.data()))));
    Sleep(500);
    const Reply refused = expose(100, 1, 4096, 1, 4096, 1);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0], "FAILED");
    EXPECT_NE(refused[1].find("readout is in progress"), std::string::npos) << refused[1];
    const double giveUp = nowMs() + 60000;
    std::string s;
    while ((s = state()) == "READOUT_in_PROGRESS" && nowMs() < giveUp)
        Sleep(100);
    EXPECT_EQ(s, "Idle");
    EXPECT_TRUE(
        holdsTheModelFrame(buffer.data(), sim::makeScene(4096, 4096), request(0, 1, 4096, 1, 4096, 1, 1, true, 8)));
}

// A host that ends while the simulator's threads render and write the largest frame, or that
// frees the library first: the process ends as the host meant, with no fault.
TEST_F(SimulatorDll, AProcessMayEndOrFreeTheLibraryWhileAFrameIsRendered)
{
    useSensor(9576, 6388, 9);
    for (const char* mode : {"exit", "free"})
        EXPECT_EQ(runAsChild(mode), static_cast<DWORD>(kChildDone)) << "the child that does \"" << mode << '"';
}
}   // namespace orvantelle
