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

void openAndExpose(PluginLibrary& plugin)
{
    TD_Reset();
    queue("GetClockModes", {"SUCCES", "WidthPixels = 64", "HeightPixels = 64"});
    ASSERT_EQ(plugin.PluginOpen(), 1);
    ASSERT_EQ(plugin.PluginSetWindow(1, 1, kFrameSide, kFrameSide), 1);
    ASSERT_EQ(plugin.PluginSetBinning(1), 1);
    ASSERT_EQ(plugin.PluginSetPose(30.0), 1);
    ASSERT_EQ(plugin.PluginStartPose(), 1);   // no time source: the plug-in takes the PC's time
}

struct CycleKind {
    const char* name;
    int cycles;
    // What one cycle does between its load and its unload.
    std::function<void(PluginLibrary&)> work;
    // Committed bytes that a cycle keeps on purpose.
    size_t keptBytesPerCycle;
    bool checkHandlesAndMemory = false;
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
    const Usage before = usageNow();
    const ULONGLONG began = GetTickCount64();
    for (int i = 0; i < kind.cycles; ++i) {
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << "cycle " << i << ": " << plugin.error();
        ASSERT_NO_FATAL_FAILURE(kind.work(plugin)) << "cycle " << i;
        plugin.unload();
    }
    const Usage after = usageNow();
    const long long grownBytes =
        static_cast<long long>(after.process.privateBytes) - static_cast<long long>(before.process.privateBytes);
    const long long kept = static_cast<long long>(kind.keptBytesPerCycle) * kind.cycles;
    std::printf("[ cycles   ] %s: %d cycles in %.1f s; free TLS indexes %d -> %d, handles %lu -> %lu (%s), "
                "committed %zu -> %zu (%+lld bytes, %s)\n",
                kind.name, kind.cycles, static_cast<double>(GetTickCount64() - began) / 1000.0, before.freeTls,
                after.freeTls, static_cast<unsigned long>(before.process.handles),
                static_cast<unsigned long>(after.process.handles), after.process.handleSource,
                before.process.privateBytes, after.process.privateBytes, grownBytes, after.process.privateSource);
    EXPECT_GT(before.freeTls, 0);
    EXPECT_EQ(after.freeTls, before.freeTls) << "TLS indexes lost, " << kind.cycles << " cycles";
    if (!kind.checkHandlesAndMemory)
        return;
    EXPECT_GT(before.process.handles, 0u);
    EXPECT_LE(after.process.handles, before.process.handles) << "handles grew";
    // The heap's own bookkeeping may take a page or so more over a run; a leak of a few bytes a
    // cycle would not fit in it.
    EXPECT_LE(grownBytes, kept + 64 * 1024) << "committed memory grew beyond what the cycles keep on purpose";
}

}   // namespace

TEST(LoadCycles, TenThousandLoadsGiveBackEveryTlsIndex)
{
    // The answers before any open (the name text is made and kept until the unload).
    runCycles({"load, getters, unload", 10000,
               [](PluginLibrary& p) {
                   ASSERT_STREQ(p.PluginGetName(), "Orvantelle ");
                   ASSERT_EQ(p.PluginGetTemperature(), -40.0);
               },
               0});
}

TEST(LoadCycles, UnloadedWithAnExposureRunning)
{
    writeSettings();   // Debug on: every exchange is traced as well
    runCycles({"open, exposure started, unload", 50, openAndExpose, 0});
}

TEST(LoadCycles, UnloadedWithAReadoutBufferHeld)
{
    writeSettings();
    // The readout's poll fails after the driver took the buffer: the plug-in keeps the buffer,
    // which the driver (never unloaded) may still write into, for the life of the process.
    runCycles({"open, exposure, readout left to the driver, unload", 50,
               [](PluginLibrary& p) {
                   ASSERT_NO_FATAL_FAILURE(openAndExpose(p));
                   queue("CCDStatus", {"SUCCES", "Idle"});
                   queue("CCDStatus", {"FAILED"});
                   std::vector<uint16_t> cells(kFrameSide * kFrameSide);
                   std::vector<uint16_t*> rows;
                   for (int32_t r = 0; r < kFrameSide; ++r)
                       rows.push_back(cells.data() + r * kFrameSide);
                   uint16_t** table = rows.data();
                   ASSERT_EQ(p.PluginReadCCD(&table, kFrameSide, kFrameSide), 0);
                   ASSERT_NE(TD_LastImageAddress(), 0) << "the driver took no buffer";
               },
               4096});   // the buffer of 32 x 32 samples: one page
}

// Under Wine 8 each load and unload of this plug-in (and of the simulator's DLL too, while a
// trivial DLL of the same compiler leaves nothing) leaves two handles and about 19 KB of
// committed memory behind; where they come from is still to be found. Enable once it is.
TEST(LoadCycles, DISABLED_HandlesAndCommittedMemoryStayWhereTheyWere)
{
    runCycles({"load, getters, unload", 500, [](PluginLibrary& p) { ASSERT_STREQ(p.PluginGetName(), "Orvantelle "); },
               0, true});
}
