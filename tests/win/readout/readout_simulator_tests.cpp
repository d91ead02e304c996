// The readout's call sequences against the camera simulator: the driver decides by itself what
// it accepts and writes the frame it took on, and every cell the host gets is compared with the
// simulator's model of that frame. The host's rows end at no-access pages, and the simulator
// writes its frame whole into whatever buffer it is handed: a buffer too small faults.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "call_sequence_rows.h"
#include "fault_report.h"
#include "guarded_image.h"
#include "interface/plugin_library.h"
#include "simulator/sky_model.h"
#include "simulator_session.h"

namespace orvantelle {

TEST(ReadoutWithTheSimulator, CallSequencesOfTheTable)
{
    PluginLibrary plugin;
    ASSERT_TRUE(loadWithTheSimulator(plugin, kMidnightTimeSource)) << plugin.error();
    const sim::Scene scene = sim::makeScene(kSimulatorWidth, kSimulatorHeight);

    for (const CallSequenceRow& row : callSequenceRows()) {
        reportFaults(row.name);
        // Each row in a fresh session of the simulator: its frames count from 1 again.
        ASSERT_EQ(plugin.PluginOpen(), 1) << row.name;
        int32_t x2 = 0, y2 = 0, bin = 0;
        double seconds = 0.0;
        uint64_t accepted = 0;
        std::vector<sim::FrameRequest> starts;   // the frame of each Start of the row
        auto run = [&](const HostCall& call) {
            switch (call.kind) {
            case HostCall::Window:
                EXPECT_EQ(plugin.PluginSetWindow(1, 1, call.x2, call.y2), 1) << row.name;
                x2 = call.x2, y2 = call.y2;
                break;
            case HostCall::Binning:
                EXPECT_EQ(plugin.PluginSetBinning(call.x2), 1) << row.name;
                bin = call.x2;
                break;
            case HostCall::Pose:
                EXPECT_EQ(plugin.PluginSetPose(call.seconds), 1) << row.name;
                seconds = call.seconds;
                break;
            case HostCall::Start: {
                EXPECT_EQ(plugin.PluginStartPose(), 1) << row.name;
                sim::FrameRequest r;
                r.x2 = x2, r.y2 = y2, r.binX = r.binY = bin;
                r.exposedMs = static_cast<int64_t>(std::nearbyint(seconds * 1000.0));
                r.seed = kSimulatorSeed;
                r.frameIndex = call.accepted ? ++accepted : 0;
                starts.push_back(r);
                break;
            }
            case HostCall::Stop: {
                EXPECT_EQ(plugin.PluginStopPose(), 1) << row.name << ": the stop reached the driver";
                // The time the exposure actually lasted, as the driver reported it.
                uint16_t h = 0, m = 0, s = 0, ms = 0;
                plugin.PluginGetCCDTimeEnd(&h, &m, &s, &ms);
                for (auto it = starts.rbegin(); it != starts.rend(); ++it)
                    if (it->frameIndex == accepted) {
                        it->exposedMs = millisecondsOfDay(h, m, s, ms);
                        break;
                    }
                break;
            }
            case HostCall::ReopenRefused:
                writePluginSettings(300);
                EXPECT_EQ(plugin.PluginOpen(), 0) << row.name;
                writePluginSettings();
                break;
            }
        };
        GuardedImage image(row.maxWidth, row.maxHeight);
        ASSERT_TRUE(image.ready());
        EXPECT_EQ(readOutAfterTheCalls(plugin, row, run, image), row.result) << row.name;
        ASSERT_GE(starts.size(), static_cast<size_t>(row.readsStart)) << row.name;
        const sim::FrameRequest& frame = starts[static_cast<size_t>(row.readsStart - 1)];
        const std::vector<uint16_t> want = modelCells(scene, frame, row.w, row.h);
        EXPECT_EQ(
            image.check(row.w, row.h, [&](int32_t r, int32_t c) { return want[static_cast<size_t>(r) * row.w + c]; }),
            "")
            << row.name << ": frame " << frame.frameIndex << ", " << frame.exposedMs << " ms";
    }
}
}   // namespace orvantelle
