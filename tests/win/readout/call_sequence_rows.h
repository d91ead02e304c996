#pragma once
// Call sequences a host makes around one readout, as rows of one table: run against the
// scriptable test driver (readout_tests.cpp) and against the camera simulator
// (readout_simulator_tests.cpp). Each ends in PluginReadCCD with the host's limits of the row,
// into a table whose rows end at a no-access page.
#include <cstdint>
#include <functional>
#include <vector>

#include "guarded_image.h"
#include "host_handlers.h"
#include "interface/plugin_library.h"

namespace orvantelle {

// One call of the host. Start's `accepted` is what the driver does with it: the test driver is
// told so, the simulator does so by itself (a second start while the first exposure runs is
// refused; a start of 0 ms is over at once, so the next one is accepted).
struct HostCall {
    enum Kind { Window, Binning, Pose, Start, Stop, ReopenRefused } kind;
    int32_t x2 = 0, y2 = 0;   // Window: 1..x2 by 1..y2; Binning: x2
    double seconds = 0.0;     // Pose
    bool accepted = true;     // Start
};

inline HostCall window(int32_t x2, int32_t y2) { return {HostCall::Window, x2, y2}; }
inline HostCall binning(int32_t b) { return {HostCall::Binning, b}; }
inline HostCall pose(double seconds) { return {HostCall::Pose, 0, 0, seconds}; }
inline HostCall start(bool accepted) { return {HostCall::Start, 0, 0, 0.0, accepted}; }
inline HostCall stop() { return {HostCall::Stop}; }
inline HostCall reopenRefused() { return {HostCall::ReopenRefused}; }

struct CallSequenceRow {
    const char* name;
    std::vector<HostCall> before;        // after a good open, before the readout
    std::vector<HostCall> inFirstWait;   // from a host handler, during the readout's first wait
    int32_t maxWidth, maxHeight;
    bool result;
    int readsStart;   // the frame the driver writes: of this Start of the row (from 1, both lists)
    int32_t w, h;     // the host's cells written: the top-left of that frame
};

inline const std::vector<CallSequenceRow>& callSequenceRows()
{
    static const std::vector<CallSequenceRow> rows = {
        // Start pressed twice, the window changed in between: the driver keeps the first
        // exposure and writes its 768 by 512 frame, into a buffer that must hold it.
        {"start twice",
         {window(768, 512), binning(1), pose(0.5), start(true), window(10, 10), start(false)},
         {},
         10,
         10,
         true,
         1,
         10,
         10},
        // The window set and an exposure started from a handler while the readout waits for
        // the first one: the driver writes the new frame.
        {"start from a handler",
         {window(10, 10), binning(1), pose(0.0001), start(true)},
         {window(768, 512), start(true)},
         10,
         10,
         true,
         2,
         10,
         10},
        // An address typed wrong and the camera opened again: the driver refuses, its session and
        // the exposure running in it stay, and stop and readout still reach it.
        {"a failed re-open keeps the exposure",
         {window(768, 512), binning(2), pose(0.5), start(true), reopenRefused(), stop()},
         {},
         400,
         300,
         true,
         1,
         384,
         256},
    };
    return rows;
}

// The row's calls before the readout, those of its first wait posted to a host handler, and the
// readout into `image`; `run` makes one call as the driver at hand needs it. The readout's result.
inline Boolean readOutAfterTheCalls(PluginLibrary& plugin, const CallSequenceRow& row,
                                    const std::function<void(const HostCall&)>& run, GuardedImage& image)
{
    for (const HostCall& call : row.before)
        run(call);
    HostHandlers handlers;
    handlers.post([&] {
        for (const HostCall& call : row.inFirstWait)
            run(call);
    });
    return plugin.PluginReadCCD(image.reference(), row.maxWidth, row.maxHeight);
}
}   // namespace orvantelle
