// The readout copy of a 4096 x 4096 frame against memcpy of the same 32 MiB, in one process.
//
// The copy cannot be timed from outside on its own: PluginReadCCD also polls, waits 100 ms
// after each poll and has the driver write the frame. So the test driver answers "Idle" at
// once and writes the whole frame during "StartReadoutCCD"; the benchmark notes the moment of
// the last poll (from the driver's hook) and the moment the call returns. What lies between is
// the 100 ms wait after that poll, the copy and the release of the buffer. The same call with a
// width limit of 0 has the same buffer, the same wait and the same release, and no copy: the
// difference of the two medians is the copy. Runs of the two kinds alternate, so that a drift
// of the machine touches both alike.
#include <cstring>
#include <initializer_list>
#include <string>
#include <memory>

#include "test_driver_bench.h"

namespace {
constexpr int32_t kSide = 4096;
constexpr size_t kSamples = static_cast<size_t>(kSide) * kSide;
constexpr int kRuns = 21;

uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

double lastPoll = 0;

void __cdecl notePoll(const char* command, void*)
{
    if (std::string(command) == "CCDStatus")
        lastPoll = bench::nowMs();
}

}

int main()
{
    PluginLibrary plugin;
    if (!bench::openOnTestDriver(plugin, kSide, kSide))
        return 1;
    queue("CCDStatus", {"SUCCES", "Idle"});   // the exposure is over and the frame written at once

    std::vector<uint16_t> frame(kSamples);
    for (size_t i = 0; i < kSamples; ++i)
        frame[i] = swapped(static_cast<uint16_t>(i * 2654435761u >> 16));
    TD_SetImage(frame.data(), static_cast<int32_t>(kSamples), 1);
    bench::HostImage image(kSide, kSide);
    TD_SetHook(notePoll, nullptr);

    // memcpy's source and target: distinct from the frame and the host's rows, touched before.
    std::vector<uint16_t> source(frame), target(kSamples, 1);
    std::vector<double> full, none, copies;
    for (int run = 0; run < kRuns; ++run) {
        for (int32_t limit : {kSide, 0}) {
            plugin.PluginStartPose();
            const bool ok = plugin.PluginReadCCD(image.reference(), limit, kSide) == 1;
            const double returned = bench::nowMs();
            if (!ok) {
                std::fprintf(stderr, "PluginReadCCD failed\n");
                return 1;
            }
            (limit > 0 ? full : none).push_back(returned - lastPoll);
        }
        // memcpy between the calls, so that it meets the same moments of the machine.
        const double t0 = bench::nowMs();
        std::memcpy(target.data(), source.data(), kSamples * sizeof(uint16_t));
        copies.push_back(bench::nowMs() - t0);
        source[run] ^= target[kSamples - 1 - run];   // keep the copies from being folded together
    }
    // The figure means nothing unless the copy was right.
    for (size_t i : {size_t{0}, size_t{kSide + 1}, kSamples - 1})
        if (image.at(static_cast<int32_t>(i / kSide), static_cast<int32_t>(i % kSide)) != swapped(frame[i])) {
            std::fprintf(stderr, "the frame arrived wrong at sample %zu\n", i);
            return 1;
        }

    const double copy = bench::median(full) - bench::median(none);
    const double memcpyMs = bench::median(copies);
    bench::figure("readout copy", bench::format(
        "%.2f ms for 4096 x 4096 samples (%.2f ns a sample); memcpy of the same 32 MiB %.2f ms; ratio %.2f", copy,
        copy * 1e6 / static_cast<double>(kSamples), memcpyMs, copy / memcpyMs));
    bench::figure("readout copy detail", bench::format(
        "last poll to return, median %.2f ms with the full limits, %.2f ms with a width limit of 0 (%.0f runs each)",
        bench::median(full), bench::median(none), kRuns));
    return 0;
}
