// The exports that talk to the driver and call back into the host, under every host setting,
// through the trampoline: the host's time source and its window procedures run under the
// host's own floating-point settings, and the results that depend on rounding stay exact.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "abi_call.h"
#include "asm_time_source.h"
#include "common/message_window.h"
#include "driver_script.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"
#include "test_driver_api.h"

namespace orvantelle {

namespace {
// The first entry unmasks invalid operation, division by zero and overflow in both units. The
// second masks all exceptions and sets x87 precision to 53 bits. The third truncates in both
// units, with x87 precision at 24 bits, and has a sticky flag already set that must survive. The
// order matters: the suite's name generator at the end goes by index.
constexpr HostFp kHostSettings[] = {
    {0x1332, 0x1900, "x87 0x1332, MXCSR 0x1900 (exceptions unmasked)"},
    {0x027F, 0x1F80, "x87 0x027F, MXCSR 0x1F80"},
    {0x0C7F, 0xFFC1, "x87 0x0C7F, MXCSR 0xFFC1 (truncating, FTZ, DAZ, a sticky flag)"},
};

// Comparing bits tells a Double from its nearest neighbour and does so with integer operations.
uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Searches from the newest command back, so a test that starts several exposures sees the latest.
// Slot 1 holds the command's name and the higher slots its arguments. The two bracketed texts tell
// a missing slot from a command that was never sent.
std::string lastCommandSlot(const char* name, int slot)
{
    for (int32_t i = TD_CommandCount() - 1; i >= 0; --i)
        if (const char* n = TD_CommandText(i, 1); n != nullptr && std::strcmp(n, name) == 0) {
            const char* text = TD_CommandText(i, slot);
            return text != nullptr ? text : "<none>";
        }
    return "<no " + std::string(name) + ">";
}

struct Settings {
    uint16_t cw;
    uint32_t mxcsr;
};

// A host window with a posted message and a timer that run while a readout waits; its
// procedure records the settings it runs under and calls an export from inside, as a host's
// handler may.
struct HostWindow {
    static constexpr UINT kPosted = WM_APP + 3;
    static constexpr UINT_PTR kTimer = 5;
    // Static because a window procedure receives no object. The contents therefore outlive a test
    // and have to be cleared before the next use.
    static inline std::vector<Settings> seen;
    static inline std::vector<Settings> afterNestedExport;
    static inline std::vector<uint64_t> nestedResults;
    // Null switches the nested export call off.
    static inline PluginLibrary* plugin = nullptr;

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l)
    {
        if (message == kPosted || message == WM_TIMER) {
            // Read first, before the nested export has a chance to alter them.
            seen.push_back({readControlWord(), readMxcsr()});
            // Only the posted message makes the nested call. The timer can fire many times, and
            // the test counts on exactly one nested result.
            if (message == kPosted && plugin != nullptr) {
                // Called directly and not through the trampoline, because the handler is meant to
                // be running under the host's settings already.
                nestedResults.push_back(bitsOf(plugin->PluginGetXPixelSize()));
                afterNestedExport.push_back({readControlWord(), readMxcsr()});
            }
            return 0;
        }
        return DefWindowProcA(hwnd, message, w, l);
    }

    // Must stay declared ahead of hwnd, which is initialised from it; members are initialised in
    // order of declaration.
    UniqueWindow window = createMessageOnlyWindow("AbiHostCodeWindow", procedure);
    HWND hwnd = window.get();
};

// Calls the loaded plug-in's exports through the trampoline under one host setting; every
// breach of the contract is a failure named after the call.
class AsHost {
public:
    AsHost(PluginLibrary& plugin, const HostFp& host) : plugin_(plugin), host_(host) {}

    // Looks the export up by name, so one helper serves every signature: the slots carry the
    // arguments and the kind says where the result lies. Faults are reported without ending the
    // test, and the record is returned even so.
    AbiRecord call(const char* name, ResultKind kind, std::vector<uint32_t> slots = {})
    {
        const std::string what = std::string(name) + " under " + host_.label;
        describeCallInProgress(what);
        const void* target = reinterpret_cast<const void*>(GetProcAddress(plugin_.module(), name));
        // EXPECT with an explicit return, because ASSERT can only be used in functions that return
        // void.
        EXPECT_NE(target, nullptr) << name;
        if (target == nullptr)
            return {};
        AbiRecord r = callAsHost(target, slots, kind, host_);
        for (const std::string& fault : r.faults)
            ADD_FAILURE() << what << ": " << fault;
        return r;
    }
    // A Boolean comes back in AL alone; the rest of EAX is not part of the result.
    uint8_t boolean(const char* name, std::vector<uint32_t> slots = {})
    {
        return call(name, ResultKind::Bool, std::move(slots)).al();
    }
    uint64_t dbl(const char* name) { return bitsOf(call(name, ResultKind::Double).st0); }

    // The seven words of the end instant, or of the begin.
    std::vector<uint16_t> instant(const char* dateGetter, const char* timeGetter)
    {
        // Year, month and day, then hour, minute, second and millisecond, in the order in which
        // the tests write their expected instants. The zeros show up in the comparison if a getter
        // leaves a word unwritten.
        uint16_t w[7] = {};
        // Pointers are 32 bits wide in this process, so each fits one slot without loss.
        auto slot = [](uint16_t* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
        call(dateGetter, ResultKind::None, {slot(&w[0]), slot(&w[1]), slot(&w[2])});
        call(timeGetter, ResultKind::None, {slot(&w[3]), slot(&w[4]), slot(&w[5]), slot(&w[6])});
        return {w, w + 7};
    }

private:
    PluginLibrary& plugin_;
    HostFp host_;
};

// A Double takes two 32-bit slots.
std::vector<uint32_t> doubleArg(double d) { return doubleSlots(d); }
}

class HostCode : public testing::TestWithParam<HostFp> {
protected:
    void SetUp() override
    {
        // The driver's script and command log are shared by the whole process, so each test starts
        // by clearing them. The two answers queued below are what PluginOpen's results are checked
        // against, so they have to be in place before a test opens the plug-in.
        TD_Reset();
        writeSettings();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // the DLL.
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
        queue("GetCCD_infos", {"SUCCES", "InfoCCD_NAME = KAF", "InfoCCD_PixelsSizeX = 1", "InfoCCD_PixelsSizeY = -7"});
        queue("GetClockModes", {"SUCCES", "WidthPixels = 1000", "HeightPixels = 800"});
    }
    void TearDown() override
    {
        TD_Reset();
        // The static pointer would otherwise dangle if a test ended early, since the plugin member
        // is destroyed after this step.
        HostWindow::plugin = nullptr;
    }
    PluginLibrary plugin;
};

TEST_P(HostCode, OpenAndThePropertiesItFills)
{
    AsHost host(plugin, GetParam());
    ASSERT_EQ(host.boolean("PluginOpen"), 1);
    // One thousandth and seven thousandths are not exact: a rounding other than to nearest gives
    // the neighbouring Double.
    EXPECT_EQ(host.dbl("PluginGetXPixelSize"), bitsOf(0.001));
    // The driver reports the size as a whole number of thousandths, and the sign is kept: -7
    // becomes -0.007.
    EXPECT_EQ(host.dbl("PluginGetYPixelSize"), bitsOf(-0.007));
    const AbiRecord name = host.call("PluginGetName", ResultKind::Address);
    // The name is a fixed prefix followed by the driver's InfoCCD_NAME, returned as an address in
    // EAX.
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(name.eax)), "Orvantelle KAF");
    EXPECT_EQ(static_cast<int32_t>(host.call("PluginGetXSize", ResultKind::Int32).eax), 1000);
    EXPECT_EQ(static_cast<int32_t>(host.call("PluginGetYSize", ResultKind::Int32).eax), 800);
}

TEST_P(HostCode, WindowsOnA1000By800SensorAndARefusalKeepsTheLastOne)
{
    AsHost host(plugin, GetParam());
    ASSERT_EQ(host.boolean("PluginOpen"), 1);
    struct Case { int32_t x1, y1, x2, y2; bool accepted; };
    // Coordinates count from 1 and include both ends, so 1000 by 800 is the whole sensor and 1001
    // is one too many. A window with equal or reversed corners is refused on either axis. The one
    // accepted window comes first, so that the refusals after it have something to overwrite.
    const Case cases[] = {
        {1, 1, 1000, 800, true},
        {1, 1, 1001, 800, false},
        {0, 1, 10, 10, false},
        {-3, 1, 10, 10, false},
        {5, 1, 5, 10, false},
        {1, 7, 10, 7, false},
        {10, 20, 5, 30, false},
    };
    for (const Case& c : cases) {
        // A negative coordinate keeps its bit pattern: -3 goes into the slot as 0xFFFFFFFD.
        const std::vector<uint32_t> slots = {uint32_t(c.x1), uint32_t(c.y1), uint32_t(c.x2), uint32_t(c.y2)};
        EXPECT_EQ(host.boolean("PluginSetWindow", slots), c.accepted ? 1 : 0)
            << "(" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << ")";
    }
    ASSERT_EQ(host.boolean("PluginSetBinning", {1}), 1);
    ASSERT_EQ(host.boolean("PluginSetPose", doubleArg(0.5)), 1);
    // The window in force shows only in the InitExposure command that a start sends. X2 = 1000
    // there proves that none of the six refused windows took its place.
    ASSERT_EQ(host.boolean("PluginStartPose"), 1);
    EXPECT_EQ(lastCommandSlot("InitExposure", 5), "X1 = 1");
    EXPECT_EQ(lastCommandSlot("InitExposure", 6), "X2 = 1000");
    EXPECT_EQ(lastCommandSlot("InitExposure", 8), "Y2 = 800");
}

TEST_P(HostCode, TheTimeSourceRunsUnderTheHostsSettingsAndTheTimestampsStayExact)
{
    const HostFp& setting = GetParam();
    AsHost host(plugin, setting);
    ASSERT_EQ(host.boolean("PluginOpen"), 1);
    ASSERT_EQ(host.boolean("PluginSetWindow", {1, 1, 20, 10}), 1);
    ASSERT_EQ(host.boolean("PluginSetBinning", {2}), 1);
    host.call("PluginSetHourServer", ResultKind::None,
              {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&asmTimeSource))});

    struct Case { double seconds; const char* exposure; std::vector<uint16_t> begin, end; const char* what; };
    // In the first case 62.5 ms goes to the driver as 62, a tie to even, yet the end is .063, so
    // it cannot be the begin plus the driver's rounded figure. In the second, 59.999 s plus 0.6 ms
    // is 59.9996 s, which rounds to midnight and, in a leap year, to 29 February. In the third,
    // 7200 s is 7200000 ms and crosses both a day and a year.
    const Case cases[] = {
        {0.0625, "Exposure  = 62", {2004, 2, 28, 12, 0, 0, 0}, {2004, 2, 28, 12, 0, 0, 63}, "62.5 ms to the even"},
        {0.0006, "Exposure  = 1", {2004, 2, 28, 23, 59, 59, 999}, {2004, 2, 29, 0, 0, 0, 0},
         "less than half a millisecond before midnight"},
        {7200, "Exposure  = 7200000", {1999, 12, 31, 23, 0, 0, 0}, {2000, 1, 1, 1, 0, 0, 0}, "over a year end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The words the time source will report, so they must be set before PluginStartPose calls
        // it.
        std::copy(c.begin.begin(), c.begin.end(), gClockWords);
        gClockCalls = 0;
        // Clears what the previous case recorded. None of the values expected below for the
        // control word, MXCSR or tag is zero, so a stale or absent recording cannot pass.
        gClockControlWord = gClockMxcsr = gClockTag = gClockStatus = 0;
        ASSERT_EQ(host.boolean("PluginSetPose", doubleArg(c.seconds)), 1);
        ASSERT_EQ(host.boolean("PluginStartPose"), 1);
        // One reading has to serve both instants; a second call could return a different time.
        ASSERT_EQ(gClockCalls, 1u);
        EXPECT_EQ(gClockControlWord & 0xFFFF, controlWordAsReadBack(setting.controlWord))
            << "the time source's x87 control word";
        // The whole register is compared, including the sticky flag that the third setting brings
        // along.
        EXPECT_EQ(gClockMxcsr, setting.mxcsr) << "the time source's MXCSR";
        // The tag word has two bits for each of the eight registers, and 11 means empty.
        EXPECT_EQ(gClockTag & 0xFFFF, 0xFFFFu) << "the x87 stack is empty when the host's routine is called";
        EXPECT_EQ(lastCommandSlot("InitExposure", 4), c.exposure);
        EXPECT_EQ(host.instant("PluginGetCCDDateBegin", "PluginGetCCDTimeBegin"), c.begin);
        EXPECT_EQ(host.instant("PluginGetCCDDateEnd", "PluginGetCCDTimeEnd"), c.end);
    }

    // A stop that reports 1.5 s exposed moves the end to begin + 1.5 s.
    std::copy_n(std::vector<uint16_t>{2010, 6, 30, 23, 59, 59, 0}.begin(), 7, gClockWords);
    // Ten seconds would put the end at 00:00:09. The stop's 1500 ms must replace that: 23:59:59
    // plus 1.5 s is 00:00:00.500 on 1 July.
    ASSERT_EQ(host.boolean("PluginSetPose", doubleArg(10.0)), 1);
    ASSERT_EQ(host.boolean("PluginStartPose"), 1);
    queue("AbortExposure", {"SUCCES", "TimeDone = 1500"});
    host.boolean("PluginStopPose");
    EXPECT_EQ(host.instant("PluginGetCCDDateEnd", "PluginGetCCDTimeEnd"),
              (std::vector<uint16_t>{2010, 7, 1, 0, 0, 0, 500}));
}

TEST_P(HostCode, HostWindowProceduresDuringTheReadoutWaitRunUnderTheHostsSettings)
{
    const HostFp& setting = GetParam();
    AsHost host(plugin, setting);
    ASSERT_EQ(host.boolean("PluginOpen"), 1);
    ASSERT_EQ(host.boolean("PluginSetWindow", {1, 1, 20, 10}), 1);
    ASSERT_EQ(host.boolean("PluginSetBinning", {2}), 1);
    host.call("PluginSetHourServer", ResultKind::None,
              {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&asmTimeSource))});
    ASSERT_EQ(host.boolean("PluginSetPose", doubleArg(0.1)), 1);
    ASSERT_EQ(host.boolean("PluginStartPose"), 1);

    // Created on the test's own thread, so its messages are dispatched only when that thread pumps
    // them, here inside the readout's waits.
    HostWindow window;
    ASSERT_NE(window.hwnd, nullptr);
    // Left over from the previous host setting, since the three vectors are static.
    HostWindow::seen.clear();
    HostWindow::afterNestedExport.clear();
    HostWindow::nestedResults.clear();
    HostWindow::plugin = &plugin;
    // The repeated EXPOSING makes the exposure look unfinished for more than one query, which
    // gives the host's messages time to run.
    for (const char* state : {"EXPOSING", "EXPOSING", "EXPOSURE_COMPLETED", "Idle"})
        queue("CCDStatus", {"SUCCES", state});
    PostMessageA(window.hwnd, HostWindow::kPosted, 0, 0);
    // With no timer procedure, WM_TIMER goes to the window procedure, which records it.
    SetTimer(window.hwnd, HostWindow::kTimer, 20, nullptr);
    // One block of 20 by 10 words with a pointer to the start of each row. The export receives the
    // address of the variable that holds the row table, so cells, rows and table must all outlive
    // the call.
    std::vector<uint16_t> cells(20 * 10);
    std::vector<uint16_t*> rows;
    for (int r = 0; r < 10; ++r)
        rows.push_back(&cells[r * 20]);
    uint16_t** table = rows.data();
    const uint8_t read = host.boolean("PluginReadCCD", {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&table)), 20, 10});
    KillTimer(window.hwnd, HostWindow::kTimer);
    HostWindow::plugin = nullptr;

    EXPECT_EQ(read, 1);
    const Settings want{controlWordAsReadBack(setting.controlWord), setting.mxcsr};
    // Without this, the loop below would pass when no message had run at all.
    ASSERT_FALSE(HostWindow::seen.empty()) << "no host message ran during the readout's waits";
    for (const Settings& s : HostWindow::seen) {
        EXPECT_EQ(s.cw, want.cw) << "a host window procedure's x87 control word";
        EXPECT_EQ(s.mxcsr, want.mxcsr) << "a host window procedure's MXCSR";
    }
    // Has to be fatal, because the lines below index element 0.
    ASSERT_EQ(HostWindow::nestedResults.size(), 1u) << "the posted message ran once";
    EXPECT_EQ(HostWindow::nestedResults[0], bitsOf(0.001)) << "an export called from the host's handler";
    // The nested export must hand back the handler's settings although the readout around it is
    // still in progress.
    EXPECT_EQ(HostWindow::afterNestedExport[0].cw, want.cw) << "after the nested export, back in the host's handler";
    EXPECT_EQ(HostWindow::afterNestedExport[0].mxcsr, want.mxcsr);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostCode, testing::ValuesIn(kHostSettings), [](const testing::TestParamInfo<HostFp>& param) {
        // Goes by position in kHostSettings, so reordering that array mislabels the tests. A
        // fourth entry would be called Truncating as well, and the framework requires unique
        // names.
        return std::string(param.index == 0 ? "Strict" : param.index == 1 ? "Usual" : "Truncating");
    });
}   // namespace orvantelle
