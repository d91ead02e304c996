// A host that loads and unloads the plug-in again and again in one process (a host that lets
// the user switch cameras does): every cycle must give back what it took. Counted are the free
// TLS indexes of the process (a fixed pool: one index lost per load ends in a host that cannot
// load any library that needs one), its open handles and its committed private memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver_script.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"
#include "process_usage.h"
#include "test_driver_api.h"

namespace orvantelle {

namespace {

// Every index still to be had, taken one by one until none is left and given back at once.
int freeTlsIndexes()
{
    std::vector<DWORD> taken;
    for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES; index = TlsAlloc())
        taken.push_back(index);
    for (DWORD index : taken)
        TlsFree(index);
    return static_cast<int>(taken.size());
}

struct Usage {
    int freeTls;
    ProcessUsage process;
};

Usage usageNow() { return {freeTlsIndexes(), processUsageNow()}; }

constexpr int32_t kFrameSide = 32;

// A cycle's work between its load and its unload.
using CycleWork = std::function<void(PluginLibrary&)>;

// The test driver keeps a copy of every reply queued to it for the life of the process (a
// plug-in may still point at its texts), about 330 bytes each here. Worse, such a copy made
// between one load's blocks and the next takes a piece of the hole the freed blocks left, so
// that the next pair no longer fits in it: the heap then grows by some KB a cycle for the
// test's own sake. The cycles below therefore queue nothing where they can: the camera answers
// every command "SUCCES" alone, with a sensor of 0 x 0 pixels.
void openCamera(PluginLibrary& plugin)
{
    TD_Reset();
    ASSERT_EQ(plugin.PluginOpen(), 1);
}

// An exposure of the whole sensor as the plug-in knows it (no window can be set on 0 x 0).
void openAndExpose(PluginLibrary& plugin)
{
    ASSERT_NO_FATAL_FAILURE(openCamera(plugin));
    ASSERT_EQ(plugin.PluginSetBinning(1), 1);
    ASSERT_EQ(plugin.PluginSetPose(30.0), 1);
    ASSERT_EQ(plugin.PluginStartPose(), 1);   // no time source: the plug-in takes the PC's time
    ASSERT_EQ(TD_CommandCount(), 5) << "the four commands of the open and InitExposure";
}

// A readout needs a window, and so a sensor of some size: 64 x 64 pixels, queued for the next
// open. Each readout cycle queues it for the cycle after it before its unload, while its blocks
// still stand, so that the copy the test driver keeps is never made in their hole.
void scriptASizedCamera()
{
    TD_Reset();
    queue("GetClockModes", {"SUCCES", "WidthPixels = 64", "HeightPixels = 64"});
}

// What the test driver keeps of each of the three replies that a readout cycle queues: about
// 330 bytes each here, and what the heap loses around them. Generous: the 200 KB a cycle of blocks
// never freed would still stand out by far over 50 cycles.
constexpr long long kQueuedReplyBytes = 1024;

// The readout's poll fails after the driver took the buffer: the plug-in keeps the buffer, which
// the driver (never unloaded) may still write into, for the life of the process.
void leaveAReadoutToTheDriver(PluginLibrary& plugin)
{
    ASSERT_EQ(plugin.PluginOpen(), 1);
    ASSERT_EQ(plugin.PluginSetWindow(1, 1, kFrameSide, kFrameSide), 1);
    ASSERT_EQ(plugin.PluginSetBinning(1), 1);
    ASSERT_EQ(plugin.PluginSetPose(30.0), 1);
    ASSERT_EQ(plugin.PluginStartPose(), 1);
    queue("CCDStatus", {"SUCCES", "Idle"});
    queue("CCDStatus", {"FAILED"});
    std::vector<uint16_t> cells(kFrameSide * kFrameSide);
    std::vector<uint16_t*> rows;
    for (int32_t r = 0; r < kFrameSide; ++r)
        rows.push_back(cells.data() + r * kFrameSide);
    uint16_t** table = rows.data();
    ASSERT_EQ(plugin.PluginReadCCD(&table, kFrameSide, kFrameSide), 0);
    ASSERT_NE(TD_LastImageAddress(), 0) << "the driver took no buffer";
    scriptASizedCamera();
}

// What the process may hold more after a run than before it without any cycle having kept
// anything: the heap commits in steps of 64 KB, and allocations of changing sizes (the trace's
// texts, the test driver's recordings) can take one more step at some moment of a run. Once, not
// per cycle: a cycle that keeps as little as 8 bytes keeps 72 KB over the 9,000 cycles between
// the two checkpoints of the long run, and no other thing that a cycle makes (a handle, a TLS
// index) is allowed any margin at all.
constexpr long long kHeapStepBytes = 64 * 1024;

struct CycleKind {
    const char* name;
    // The counts of cycles after which the process is measured; the last one is the run's end.
    std::vector<int> checkpoints;
    CycleWork work;
    // Committed bytes that a cycle keeps on purpose.
    long long keptBytesPerCycle = 0;
};

// The system libraries the plug-in imports, loaded for the life of this program as in any host
// with a window (an imaging program has them all). Without them each unload of the plug-in
// unloads them too, and what they set up again at every load (Wine's user32 its connection to
// the desktop) would be counted as the plug-in's.
void holdTheSystemLibraries()
{
    static const bool held = [] {
        for (const char* name : {"user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll"})
            LoadLibraryA(name);
        return true;
    }();
    (void)held;
}

void printUsage(const char* kind, int cycles, double seconds, const Usage& before, const Usage& after)
{
    std::printf("[ cycles   ] %s: %d cycles in %.1f s; free TLS indexes %d -> %d, handles %lu -> %lu (%s), "
                "committed %zu -> %zu (%+lld bytes, %s)\n",
                kind, cycles, seconds, before.freeTls, after.freeTls,
                static_cast<unsigned long>(before.process.handles), static_cast<unsigned long>(after.process.handles),
                after.process.handleSource, before.process.privateBytes, after.process.privateBytes,
                static_cast<long long>(after.process.privateBytes)
                    - static_cast<long long>(before.process.privateBytes),
                after.process.privateSource);
}

long long grownBytes(const Usage& from, const Usage& to)
{
    return static_cast<long long>(to.process.privateBytes) - static_cast<long long>(from.process.privateBytes);
}

void runCycles(const CycleKind& kind)
{
    SCOPED_TRACE(kind.name);
    holdTheSystemLibraries();
    PluginLibrary plugin;
    // One cycle first: what the process makes once, at the first load of anything that needs it,
    // is not the plug-in's per load.
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    ASSERT_NO_FATAL_FAILURE(kind.work(plugin));
    plugin.unload();
    const Usage start = usageNow();
    ASSERT_GT(start.freeTls, 0);
    ASSERT_GT(start.process.handles, 0u);
    const ULONGLONG began = GetTickCount64();
    Usage previous = start;
    int previousCycles = 0;
    int done = 0;
    for (const int checkpoint : kind.checkpoints) {
        for (; done < checkpoint; ++done) {
            ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << "cycle " << done << ": " << plugin.error();
            ASSERT_NO_FATAL_FAILURE(kind.work(plugin)) << "cycle " << done;
            plugin.unload();
        }
        const Usage now = usageNow();
        printUsage(kind.name, done, static_cast<double>(GetTickCount64() - began) / 1000.0, start, now);
        EXPECT_EQ(now.freeTls, start.freeTls) << "TLS indexes lost in " << done << " cycles";
        EXPECT_LE(now.process.handles, start.process.handles) << "handles left by " << done << " cycles";
        EXPECT_LE(grownBytes(start, now), kind.keptBytesPerCycle * done + kHeapStepBytes)
            << "committed memory grew in " << done << " cycles beyond what they keep on purpose";
        // The later part of a run alone: what every cycle loses shows here even when it is
        // small enough to hide in the heap's step over the first part.
        if (previousCycles > 0) {
            EXPECT_LE(grownBytes(previous, now), kind.keptBytesPerCycle * (done - previousCycles) + kHeapStepBytes)
                << "committed memory grew from cycle " << previousCycles << " to " << done;
        }
        previous = now;
        previousCycles = done;
    }
}

}   // namespace

// The answers before any open (the name text is made and kept until the unload). Each load and
// unload also runs the C++ run-time's start-up and shutdown: its semaphores and its exception
// arena must go with the library too. Free TLS indexes are counted here as in every run.
TEST(LoadCycles, HandlesAndCommittedMemoryStayWhereTheyWere)
{
    runCycles({"load, getters, unload", {1000, 10000}, [](PluginLibrary& p) {
                   ASSERT_STREQ(p.PluginGetName(), "Orvantelle ");
                   ASSERT_EQ(p.PluginGetTemperature(), -40.0);
               }});
}

// Each open makes the command and reply blocks of that load (200 KB); they go with the library.
TEST(LoadCycles, OpenedCamerasGiveBackTheirBlocks)
{
    TestSettings quiet;
    quiet.debug = "False";   // the trace's own paths are in the cycles below; these go faster
    writeSettings(quiet);
    runCycles({"open, unload", {100, 1000}, openCamera});
}

TEST(LoadCycles, UnloadedWithAnExposureRunning)
{
    writeSettings();   // Debug on: every exchange is traced as well
    runCycles({"open, exposure started, unload", {10, 50}, openAndExpose});
}

TEST(LoadCycles, UnloadedWithAReadoutBufferHeld)
{
    writeSettings();
    scriptASizedCamera();
    // The buffer of 32 x 32 samples, one page, is kept by every cycle, and so are the three
    // replies queued; the blocks are not.
    runCycles({"open, exposure, readout left to the driver, unload",
               {10, 50},
               leaveAReadoutToTheDriver,
               4096 + 3 * kQueuedReplyBytes});
}
}   // namespace orvantelle
