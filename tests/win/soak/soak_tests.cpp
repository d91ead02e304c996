// Many cycles of a host's whole routine in one process against the camera simulator: open, set
// a window and a binning, expose briefly, read out. Every frame is compared sample by sample
// with the simulator's own model, and the process's private bytes and handle count are taken
// after a warm-up and at the end: a readout buffer, a handle or a block that is not released
// shows as growth. SOAK_CYCLES in the environment sets the count (scripts/bench runs 2,000).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interface/plugin_library.h"
#include "process_usage.h"
#include "simulator/sky_model.h"
#include "simulator_session.h"

namespace orvantelle {

namespace {

constexpr int kDefaultCycles = 100;
constexpr int kWarmUpCycles = 4;
constexpr int32_t kSensorWidth = kSimulatorWidth;
constexpr int32_t kSensorHeight = kSimulatorHeight;
constexpr uint64_t kSeed = kSimulatorSeed;
constexpr uint16_t kUntouched = 0xA5A5;   // above the sensor's saturation: never a sample

int cycleCount()
{
    const char* text = std::getenv("SOAK_CYCLES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : kDefaultCycles;
}

// One cycle's request, drawn from a fixed sequence so that a failure can be replayed.
struct Cycle {
    int32_t x1, x2, y1, y2, binning;
    int64_t exposureMs;
};

Cycle drawCycle(int index, int cycles, uint64_t& random)
{
    // The largest frame first, so that every buffer has reached its full size when the usage
    // is first taken, and last, so that the end is taken in the same situation.
    if (index < kWarmUpCycles || index >= cycles - kWarmUpCycles)
        return {1, kSensorWidth, 1, kSensorHeight, 1, 5};
    auto next = [&random](uint32_t n) { return static_cast<int32_t>(sim::splitMix64(random) % n); };
    Cycle c{};
    c.binning = 1 + next(4);
    // A window is at least two pixels wide and high (PluginSetWindow wants x1 < x2 and
    // y1 < y2) and at least one binning box.
    const int32_t least = std::max(2, c.binning);
    const int32_t width = least + next(kSensorWidth - least + 1);
    const int32_t height = least + next(kSensorHeight - least + 1);
    c.x1 = 1 + next(kSensorWidth - width + 1);
    c.x2 = c.x1 + width - 1;
    c.y1 = 1 + next(kSensorHeight - height + 1);
    c.y2 = c.y1 + height - 1;
    c.exposureMs = 1 + next(20);
    return c;
}

std::string describe(const Cycle& c)
{
    return "window " + std::to_string(c.x1) + ".." + std::to_string(c.x2) + " x " + std::to_string(c.y1) + ".."
        + std::to_string(c.y2) + ", binning " + std::to_string(c.binning) + ", " + std::to_string(c.exposureMs) + " ms";
}

// The host's image for the whole sensor, as a host keeps it between frames.
class HostImage {
public:
    HostImage() : cells_(static_cast<size_t>(kSensorWidth) * kSensorHeight)
    {
        for (int32_t r = 0; r < kSensorHeight; ++r)
            rows_.push_back(cells_.data() + static_cast<size_t>(r) * kSensorWidth);
        table_ = rows_.data();
    }
    void clear() { std::fill(cells_.begin(), cells_.end(), kUntouched); }
    uint16_t** const* reference() { return &table_; }
    uint16_t at(int32_t row, int32_t column) const { return rows_[row][column]; }

private:
    std::vector<uint16_t> cells_;
    std::vector<uint16_t*> rows_;
    uint16_t** table_ = nullptr;
};

// The first difference between the host's image and the simulator's frame, or "".
std::string compareFrame(const HostImage& image, const sim::Scene& scene, const Cycle& c)
{
    sim::FrameRequest request;
    request.x1 = c.x1;
    request.x2 = c.x2;
    request.y1 = c.y1;
    request.y2 = c.y2;
    request.binX = request.binY = c.binning;
    request.exposedMs = c.exposureMs;
    request.shutterOpen = true;   // shutter following the exposure, no inversion
    request.seed = kSeed;
    request.frameIndex = 1;       // every cycle opens the driver afresh
    const std::vector<uint16_t> frame = sim::renderFrame(scene, request);
    const int32_t w = sim::frameWidth(request);
    const int32_t h = sim::frameHeight(request);
    for (int32_t r = 0; r < kSensorHeight; ++r)
        for (int32_t col = 0; col < kSensorWidth; ++col) {
            const uint16_t want = r < h && col < w ? frame[static_cast<size_t>(r) * w + col] : kUntouched;
            if (image.at(r, col) != want)
                return "row " + std::to_string(r + 1) + ", column " + std::to_string(col + 1) + ": "
                    + std::to_string(image.at(r, col)) + " where " + std::to_string(want) + " belongs";
        }
    return {};
}

TEST(Soak, CyclesWithoutGrowthAndWithExactFrames)
{
    // No trace: thousands of cycles.
    PluginLibrary plugin;
    ASSERT_TRUE(loadWithTheSimulator(plugin, kLocalTimeSource)) << plugin.error();
    const sim::Scene scene = sim::makeScene(kSensorWidth, kSensorHeight);
    HostImage image;

    const int cycles = std::max(cycleCount(), 3 * kWarmUpCycles);
    uint64_t random = 2024;
    ProcessUsage start;
    const ULONGLONG began = GetTickCount64();
    int badFrames = 0;
    for (int i = 0; i < cycles; ++i) {
        if (i == kWarmUpCycles)
            start = processUsageNow();
        const Cycle c = drawCycle(i, cycles, random);
        SCOPED_TRACE("cycle " + std::to_string(i) + ": " + describe(c));
        ASSERT_EQ(plugin.PluginOpen(), 1);
        ASSERT_EQ(plugin.PluginGetXSize(), kSensorWidth);
        ASSERT_EQ(plugin.PluginSetBinning(c.binning), 1);
        ASSERT_EQ(plugin.PluginSetWindow(c.x1, c.y1, c.x2, c.y2), 1);
        ASSERT_EQ(plugin.PluginSetPose(static_cast<double>(c.exposureMs) / 1000.0), 1);
        ASSERT_EQ(plugin.PluginStartPose(), 1);
        image.clear();
        Sleep(static_cast<DWORD>(c.exposureMs));   // a host reads out once the exposure time is over
        ASSERT_EQ(plugin.PluginReadCCD(image.reference(), kSensorWidth, kSensorHeight), 1);
        const std::string difference = compareFrame(image, scene, c);
        if (!difference.empty()) {
            ADD_FAILURE() << difference;
            if (++badFrames >= 3)
                break;
        }
    }
    const ProcessUsage end = processUsageNow();
    const double seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;

    const double growthKb = (static_cast<double>(end.privateBytes) - static_cast<double>(start.privateBytes)) / 1024.0;
    std::printf("[ soak     ] %d cycles in %.1f s (%.0f ms a cycle)\n", cycles, seconds, seconds * 1000.0 / cycles);
    std::printf("[ soak     ] private bytes %zu -> %zu (%+.0f KB; %s), handles %lu -> %lu (%s)\n",
                start.privateBytes, end.privateBytes, growthKb, end.privateSource,
                static_cast<unsigned long>(start.handles), static_cast<unsigned long>(end.handles), end.handleSource);
    ASSERT_GT(start.privateBytes, 0u);
    ASSERT_GT(start.handles, 0u);
    EXPECT_LT(growthKb, 1024.0) << "private bytes grew by 1 MB or more";
    EXPECT_LE(end.handles, start.handles) << "handles grew";
}

} // namespace
}   // namespace orvantelle
