// Processor use while PluginReadCCD waits for a 5 s exposure of the simulator, full sensor, as
// this process's CPU time over wall time. The waiting itself is sampled by a host timer, whose
// messages the plug-in dispatches while it waits: from 0.5 s to 4.5 s into the call nothing
// runs but the polls and the waits. Beside it: the same ratio over the whole call (which also
// holds the simulator rendering and reading out the frame, in this process), and over a
// Sleep of as long, which is what an idle process costs here at all.
#include "bench_support.h"
#include "interface/plugin_library.h"

namespace orvantelle {

namespace {
constexpr double kExposureSeconds = 5.0;
constexpr int kRuns = 3;
constexpr int kShortRuns = 1;

struct Sample {
    double wallMs, cpuMs;
};
std::vector<Sample> samples;

void CALLBACK sampleUsage(HWND, UINT, UINT_PTR, DWORD) { samples.push_back({bench::nowMs(), bench::processCpuMs()}); }

// CPU over wall between the first sample at or after `from` and the last one before `to`.
double sampledRatio(double from, double to)
{
    const Sample* first = nullptr;
    const Sample* last = nullptr;
    for (const Sample& s : samples) {
        if (s.wallMs >= from && s.wallMs <= to) {
            if (first == nullptr)
                first = &s;
            last = &s;
        }
    }
    if (first == nullptr || last == first)
        return -1.0;
    return (last->cpuMs - first->cpuMs) / (last->wallMs - first->wallMs);
}
}

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    const int runs = bench::shortForm(argc, argv) ? kShortRuns : kRuns;
    bench::writeSettings();
    std::remove((hostFolder() + "CCD_Driver.ini").c_str());   // the simulator's defaults
    PluginLibrary plugin;
    if (!plugin.load(PLUGIN_DLL_PATH)) {
        std::fprintf(stderr, "%s\n", plugin.error().c_str());
        return 1;
    }
    if (!plugin.PluginOpen()) {
        std::fprintf(stderr, "PluginOpen failed against the simulator\n");
        return 1;
    }
    const int32_t width = plugin.PluginGetXSize(), height = plugin.PluginGetYSize();
    plugin.PluginSetHourServer(kLocalTimeSource);
    if (!plugin.PluginSetBinning(1) || !plugin.PluginSetWindow(1, 1, width, height)
        || !plugin.PluginSetPose(kExposureSeconds)) {
        std::fprintf(stderr, "the plug-in refused the set-up\n");
        return 1;
    }
    bench::HostImage image(width, height);

    std::vector<double> waiting, reading, sleeping, walls;
    for (int run = 0; run < runs; ++run) {
        samples.clear();
        const UINT_PTR timer = SetTimer(nullptr, 0, 250, sampleUsage);
        plugin.PluginStartPose();
        double c0 = bench::processCpuMs(), t0 = bench::nowMs();
        if (plugin.PluginReadCCD(image.reference(), width, height) != 1) {
            std::fprintf(stderr, "PluginReadCCD failed\n");
            return 1;
        }
        double wall = bench::nowMs() - t0;
        KillTimer(nullptr, timer);
        reading.push_back((bench::processCpuMs() - c0) / wall);
        walls.push_back(wall);
        const double w = sampledRatio(t0 + 500.0, t0 + kExposureSeconds * 1000.0 - 500.0);
        if (w < 0) {
            std::fprintf(stderr, "the host's timer did not run while the plug-in waited\n");
            return 1;
        }
        waiting.push_back(w);

        c0 = bench::processCpuMs();
        t0 = bench::nowMs();
        Sleep(static_cast<DWORD>(wall));
        sleeping.push_back((bench::processCpuMs() - c0) / (bench::nowMs() - t0));
    }
    // A figure of 0 means less than one accounting step over the sampled span.
    const double step = bench::cpuClockStepMs();
    const double span = kExposureSeconds * 1000.0 - 1000.0;
    bench::figure("waiting cpu", bench::format(
        "%.2f %% of one core while PluginReadCCD waits out a %.0f s exposure; the same process asleep: %.2f %% "
        "(process CPU time counts in steps of %.1f ms, %.2f %% of the %.0f s sampled)",
        100.0 * bench::median(waiting), kExposureSeconds, 100.0 * bench::median(sleeping), step,
        100.0 * step / span, span / 1000.0));
    bench::figure("waiting cpu detail", bench::format(
        "%.2f %% over the whole call (%.1f s, %.0f x %.0f frame rendered and read out by the simulator in "
        "this process)", 100.0 * bench::median(reading), bench::median(walls) / 1000.0, width, height));
    return 0;
}
