// How late PluginReadCCD notices the end of the readout: the driver (the test driver, through
// its hook) ends the readout at a moment the benchmark chooses, spread over the poll period,
// and the time from that moment until PluginReadCCD returns is taken over 20 frames (6 in the
// short form). The poll interval is measured in the same run, from the driver's side.
#include <cmath>

#include "test_driver_bench.h"

namespace orvantelle {

namespace {
constexpr int32_t kWidth = 768;
constexpr int32_t kHeight = 512;
constexpr int kFrames = 20;
constexpr int kShortFrames = 6;
constexpr double kSpreadMs = 300.0;   // the end moments cover three poll periods

struct Readout {
    bool reading = false;
    double endAt = 0;          // when the driver's readout is over
    double offsetMs = 0;       // from "StartReadoutCCD" to that moment
    std::vector<double> polls; // when each "CCDStatus" arrived
};

// Runs inside the driver before it answers: the reply queued here is the one it gives.
void __cdecl driverHook(const char* command, void* context)
{
    Readout& r = *static_cast<Readout*>(context);
    const double now = bench::nowMs();
    const std::string name(command);
    if (name == "StartReadoutCCD") {
        r.reading = true;
        r.endAt = now + r.offsetMs;
    } else if (name == "CCDStatus") {
        r.polls.push_back(now);
        if (!r.reading) {
            queue("CCDStatus", {"SUCCES", "EXPOSURE_COMPLETED"});
        } else if (now < r.endAt) {
            queue("CCDStatus", {"SUCCES", "READOUT_in_PROGRESS"});
        } else {
            queue("CCDStatus", {"SUCCES", "Idle"});
            r.reading = false;
        }
    }
}
}

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    const int frames = bench::shortForm(argc, argv) ? kShortFrames : kFrames;
    PluginLibrary plugin;
    if (!bench::openOnTestDriver(plugin, kWidth, kHeight))
        return 1;
    std::vector<uint16_t> frame(static_cast<size_t>(kWidth) * kHeight, 0x1234);
    TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
    bench::HostImage image(kWidth, kHeight);

    Readout readout;
    TD_SetHook(driverHook, &readout);
    std::vector<double> latencies, intervals;
    for (int i = 0; i < frames; ++i) {
        // End moments spread over three poll periods, so every phase against the polls occurs.
        readout.offsetMs = kSpreadMs * i / frames + 7.0;
        readout.polls.clear();
        plugin.PluginStartPose();
        if (plugin.PluginReadCCD(image.reference(), kWidth, kHeight) != 1) {
            std::fprintf(stderr, "PluginReadCCD failed\n");
            return 1;
        }
        latencies.push_back(bench::nowMs() - readout.endAt);
        for (size_t p = 1; p < readout.polls.size(); ++p)
            intervals.push_back(readout.polls[p] - readout.polls[p - 1]);
    }
    TD_SetHook(nullptr, nullptr);
    const double period = bench::median(intervals);
    bench::figure(
        "notice latency",
        bench::format(
            "median %.1f ms, maximum %.1f ms over %.0f frames from the driver's end of readout to PluginReadCCD "
            "returning; poll interval %.1f ms (median); latency less one poll interval: median %.1f ms",
            bench::median(latencies), bench::maximum(latencies), frames, period, bench::median(latencies) - period));
    return 0;
}
