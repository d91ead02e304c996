// A host that calls the plug-in from two threads, each under floating-point settings of its own:
// a user-interface thread that asks for the name, the sizes and the temperature in a loop, and a
// worker that exposes and reads out, with a timer of its thread dispatched in the readout's waits
// and the host's time source called by every start. Neither thread may see the other's settings,
// and nothing that the plug-in does for one may write into the other's stack.
//
// The user-interface thread makes each getter call deep below its loop's frame, at one of two
// depths in turn, in a part of its stack filled with a pattern just before the call. What the
// call left there is taken right after it returns, and compared while the thread calls at the
// other depth: the getter's frame is gone by then, and this thread writes nothing at that depth,
// so a difference is a write by the other thread into a finished call's frame.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "asm_time_source.h"
#include "common/fp_guard.h"
#include "interface/plugin_library.h"
#include "simulator_session.h"

namespace orvantelle {

namespace {

// Settings that differ from each other and from the plug-in's own in both registers.
constexpr FpSettings kUiSettings{0x1332, 0x1F80};       // x87 exceptions unmasked, as hosts often have
constexpr FpSettings kWorkerSettings{0x027F, 0x3F80};   // 53-bit x87 precision; SSE rounding down

// The x87 control word's reserved bit 6 reads back as 1. MXCSR's exception flags are no setting:
// the thread's own arithmetic may raise them.
bool sameSettings(FpSettings seen, FpSettings want)
{
    return seen.x87ControlWord == (want.x87ControlWord | 0x40) && (seen.mxcsr & ~0x3Fu) == want.mxcsr;
}

std::string describe(FpSettings s)
{
    char text[48];
    std::snprintf(text, sizeof text, "x87 0x%04X, MXCSR 0x%04X", s.x87ControlWord, static_cast<unsigned>(s.mxcsr));
    return text;
}

// A count of faults with the first one described; filled on one thread, read once both ended.
struct FaultLog {
    uint32_t count = 0;
    std::string first;
    void add(const std::string& what)
    {
        if (count++ == 0)
            first = what;
    }
};

PluginLibrary* gPlugin = nullptr;
std::atomic<bool> gWorkerDone{false};

// ---- the worker: exposures and readouts, a timer in the waits, the host's time source ----

constexpr int kRounds = 200;
constexpr int32_t kFrameSide = 32;   // a small window: the round's time is the waits', not the copy's

FaultLog gTimerFaults;   // written by the worker's timer only
std::atomic<uint32_t> gTimerTicks{0};

VOID CALLBACK workerTimerTick(HWND, UINT, UINT_PTR, DWORD)
{
    ++gTimerTicks;
    const FpSettings seen = currentFpSettings();
    if (!sameSettings(seen, kWorkerSettings))
        gTimerFaults.add("tick " + std::to_string(gTimerTicks.load()) + " ran under " + describe(seen));
}

struct WorkerReport {
    FaultLog timeSource;
    FaultLog calls;   // a start or readout refused, or the worker's settings changed by one
    uint32_t rounds = 0;
    uint32_t timeSourceCalls = 0;
};

DWORD WINAPI workerThread(void* out)
{
    WorkerReport& report = *static_cast<WorkerReport*>(out);
    std::vector<uint16_t> cells(kFrameSide * kFrameSide);
    std::vector<uint16_t*> rows;
    for (int32_t r = 0; r < kFrameSide; ++r)
        rows.push_back(cells.data() + r * kFrameSide);
    uint16_t** table = rows.data();

    const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, workerTimerTick);
    const FpSettings own = currentFpSettings();
    applyFpSettings(kWorkerSettings);
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "round " + std::to_string(round) + ": ";
        const uint32_t callsBefore = gClockCalls;
        if (gPlugin->PluginStartPose() != 1)
            report.calls.add(name + "PluginStartPose refused");
        if (gClockCalls != callsBefore + 1) {
            report.timeSource.add(name + "the time source was not called once");
        } else {
            ++report.timeSourceCalls;
            const FpSettings atClock{static_cast<uint16_t>(gClockControlWord), gClockMxcsr};
            if (!sameSettings(atClock, kWorkerSettings))
                report.timeSource.add(name + "the time source ran under " + describe(atClock));
        }
        Sleep(5);   // the exposure over before the first poll: one wait fewer
        if (gPlugin->PluginReadCCD(&table, kFrameSide, kFrameSide) != 1)
            report.calls.add(name + "PluginReadCCD refused");
        const FpSettings after = currentFpSettings();
        if (!sameSettings(after, kWorkerSettings))
            report.calls.add(name + "the worker came back from its calls under " + describe(after));
        ++report.rounds;
    }
    applyFpSettings(own);
    KillTimer(nullptr, timer);
    gWorkerDone = true;
    return 0;
}

// ---- the user-interface thread: getters, each deep in a watched part of its stack ----

using Getter = void (*)(PluginLibrary&);
volatile int32_t gIntSink;
volatile double gDoubleSink;
volatile const char* gTextSink;

struct NamedGetter {
    const char* name;
    Getter call;
};
const NamedGetter kGetters[] = {
    {"PluginGetName", [](PluginLibrary& p) { gTextSink = p.PluginGetName(); }},
    {"PluginGetXSize", [](PluginLibrary& p) { gIntSink = p.PluginGetXSize(); }},
    {"PluginGetYSize", [](PluginLibrary& p) { gIntSink = p.PluginGetYSize(); }},
    {"PluginGetXPixelSize", [](PluginLibrary& p) { gDoubleSink = p.PluginGetXPixelSize(); }},
    {"PluginGetYPixelSize", [](PluginLibrary& p) { gDoubleSink = p.PluginGetYPixelSize(); }},
    {"PluginGetTemperature", [](PluginLibrary& p) { gDoubleSink = p.PluginGetTemperature(); }},
    {"PluginHasTemperature", [](PluginLibrary& p) { gIntSink = p.PluginHasTemperature(); }},
    {"PluginGetSaturationLevel", [](PluginLibrary& p) { gIntSink = p.PluginGetSaturationLevel(); }},
};

constexpr uint32_t kPattern = 0x5AC3E1F0;
constexpr size_t kWatchedWords = 1024;   // 4 KB below the frame that makes the call: the getter's own frames
// Two depths, far enough apart that a getter called at the shallower one never reaches the
// deeper one's watched part, and far below the loop, whose own calls (the string of a fault
// included) stay well above both.
constexpr size_t kDepths[] = {96 * 1024, 64 * 1024};

struct Watch {
    const char* getter = nullptr;
    volatile uint32_t* low = nullptr;   // the watched words, right below the calling frame
    uint32_t after[kWatchedWords];      // as the call left them
};

uintptr_t stackPointer()
{
    uintptr_t sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
}

// The part below this frame is filled, the getter called there, and what it left is taken.
__attribute__((noinline)) FpSettings callDeep(size_t depth, const NamedGetter& getter, Watch& watch)
{
    volatile char* pad = static_cast<volatile char*>(__builtin_alloca(depth));
    pad[0] = 0;
    volatile uint32_t* const low = reinterpret_cast<volatile uint32_t*>(stackPointer()) - kWatchedWords;
    for (size_t i = 0; i < kWatchedWords; ++i)
        low[i] = kPattern;
    getter.call(*gPlugin);
    const FpSettings seen = currentFpSettings();
    for (size_t i = 0; i < kWatchedWords; ++i)
        watch.after[i] = low[i];
    watch.low = low;
    watch.getter = getter.name;
    pad[0] = 1;
    return seen;
}

struct UiReport {
    FaultLog settings;      // a getter that came back under other settings than the thread's
    FaultLog stackWrites;   // a finished getter's frame written afterwards
    uint32_t calls = 0;
    uint32_t checks = 0;
};

// The words of `watch` that changed since the call returned, if any.
void checkWatch(const Watch& watch, UiReport& report)
{
    if (watch.low == nullptr)
        return;
    ++report.checks;
    size_t changed = 0, first = 0;
    for (size_t i = 0; i < kWatchedWords; ++i)
        if (watch.low[i] != watch.after[i] && changed++ == 0)
            first = i;
    if (changed > 0) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%zu words of %s's finished frame changed, the first %zu bytes below the calling frame "
                      "(0x%08X where the call left 0x%08X)",
                      changed, watch.getter, (kWatchedWords - first) * 4, static_cast<unsigned>(watch.low[first]),
                      static_cast<unsigned>(watch.after[first]));
        report.stackWrites.add(text);
    }
}

DWORD WINAPI uiThread(void* out)
{
    UiReport& report = *static_cast<UiReport*>(out);
    static Watch watches[2];   // one per depth: far too large for the frame they watch from
    const FpSettings own = currentFpSettings();
    applyFpSettings(kUiSettings);
    size_t turn = 0;
    while (!gWorkerDone) {
        for (const NamedGetter& getter : kGetters) {
            const size_t d = turn++ % 2;
            checkWatch(watches[d], report);   // untouched since its call, while the other depth ran
            const FpSettings seen = callDeep(kDepths[d], getter, watches[d]);
            ++report.calls;
            if (!sameSettings(seen, kUiSettings))
                report.settings.add(std::string(getter.name) + " came back under " + describe(seen));
        }
    }
    checkWatch(watches[0], report);
    checkWatch(watches[1], report);
    applyFpSettings(own);
    return 0;
}

HANDLE startThread(LPTHREAD_START_ROUTINE routine, void* report)
{
    // A stack well beyond the deepest watched part.
    return CreateThread(nullptr, 1024 * 1024, routine, report, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

}   // namespace

TEST(TwoThreads, GettersOnOneAndReadoutsOnTheOtherNeverMeet)
{
    PluginLibrary plugin;
    ASSERT_TRUE(loadWithTheSimulator(plugin, reinterpret_cast<TimeSourceRoutine>(&asmTimeSource))) << plugin.error();
    const uint16_t words[7] = {2024, 3, 14, 21, 30, 5, 250};
    std::memcpy(gClockWords, words, sizeof words);
    ASSERT_EQ(plugin.PluginOpen(), 1);
    ASSERT_EQ(plugin.PluginSetBinning(1), 1);
    ASSERT_EQ(plugin.PluginSetWindow(1, 1, kFrameSide, kFrameSide), 1);
    ASSERT_EQ(plugin.PluginSetPose(0.001), 1);
    gPlugin = &plugin;

    WorkerReport worker;
    UiReport ui;
    HANDLE threads[] = {startThread(uiThread, &ui), startThread(workerThread, &worker)};
    ASSERT_NE(threads[0], nullptr);
    ASSERT_NE(threads[1], nullptr);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    gPlugin = nullptr;

    std::printf("[ threads  ] %u rounds, %u timer ticks, %u getter calls, %u finished frames checked\n", worker.rounds,
                gTimerTicks.load(), ui.calls, ui.checks);
    EXPECT_EQ(worker.rounds, static_cast<uint32_t>(kRounds));
    EXPECT_EQ(worker.calls.count, 0u) << worker.calls.first;
    EXPECT_EQ(worker.timeSource.count, 0u) << worker.timeSource.first;
    EXPECT_EQ(gTimerFaults.count, 0u) << "of " << gTimerTicks.load() << " ticks; first: " << gTimerFaults.first;
    EXPECT_EQ(ui.settings.count, 0u) << "of " << ui.calls << " calls; first: " << ui.settings.first;
    EXPECT_EQ(ui.stackWrites.count, 0u) << "of " << ui.checks << " checks; first: " << ui.stackWrites.first;
    // Nothing vacuous: the time source ran at every start, the timer in the waits, and the
    // getters all along.
    EXPECT_EQ(worker.timeSourceCalls, static_cast<uint32_t>(kRounds));
    EXPECT_GE(gTimerTicks.load(), static_cast<uint32_t>(kRounds));
    EXPECT_GE(ui.checks, static_cast<uint32_t>(kRounds));
}
}   // namespace orvantelle
