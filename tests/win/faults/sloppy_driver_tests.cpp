// A driver that is sloppy the way a closed library built with another compiler can be: it
// returns with every SSE exception unmasked and the x87 control word of a strict host, leaves
// values on the x87 stack, hands back reply texts without terminator that end right before a
// no-access page, or puts an address where nothing is mapped into a slot. Each row runs a whole
// session through the real DLL, every export called as a strict host calls it: the export's
// result, no fault, and after each export the host's own control word and MXCSR and an x87
// stack as empty as its result allows. The end instant after an abort is computed right after
// such a driver returned.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fault_report.h"
#include "fault_support.h"
#include "test_driver_api.h"
#include "tests/win/abi/abi_call.h"

namespace orvantelle {

namespace {

// Exceptions unmasked on both units: an inexact result in the plug-in's own arithmetic under
// the driver's MXCSR, or an x87 stack overflow under this control word, would stop the host.
constexpr HostFp kStrictHost{0x1332, 0x1900, "x87 0x1332, MXCSR 0x1900"};

struct SloppyRow {
    const char* name;
    TdFpLeftovers fp;
    bool unterminated;       // every reply text the driver's own, without terminator, before a no-access page
    bool badStatus;          // every reply status at the address 0x10
    bool badExtraSlot;       // one more reply string, at the address 0x10
    bool readoutDone;        // "CCDStatus" needs its status "SUCCES": an unreadable one fails the readout
    const char* traceNote;   // a line the trace must hold
};

const SloppyRow kRows[] = {
    {"MXCSR 0 and x87 control word 0x1332",
     {1, 0x0000, 1, 0x1332, 0},
     false,
     false,
     false,
     true,
     "CCD_Driver left x87 control word 0x1372, MXCSR 0x0 and 0 values on the x87 stack: the plug-in's own settings are "
     "back"},
    {"three values left on the x87 stack",
     {0, 0, 0, 0, 3},
     false,
     false,
     false,
     true,
     "CCD_Driver left x87 control word 0x37F, MXCSR 0x1F80 and 3 values on the x87 stack: the plug-in's own settings "
     "are back"},
    {"a full x87 stack, every exception of both units unmasked",
     {1, 0x0000, 1, 0x1340, 8},
     false,
     false,
     false,
     true,
     "CCD_Driver left x87 control word 0x1340, MXCSR 0x0 and 8 values on the x87 stack: the plug-in's own settings are "
     "back"},
    {"reply texts without terminator before a no-access page",
     {},
     true,
     false,
     false,
     true,
     "ParamOut0 has no terminator before memory that cannot be read: read as its 6 characters"},
    {"the status slot at the address 0x10",
     {},
     false,
     true,
     false,
     false,
     "ParamOut0 points at memory that cannot be read (0x10): read as empty"},
    {"an extra slot at the address 0x10",
     {},
     false,
     false,
     true,
     true,
     "ParamOut3 points at memory that cannot be read (0x10): read as empty"},
    {"all of it at once but the bad status",
     {1, 0x0000, 1, 0x1332, 8},
     true,
     false,
     true,
     true,
     "ParamOut1 has no terminator before memory that cannot be read: read as its 19 characters"},
};

using Texts = std::vector<std::string>;

// The reply of the row's driver for a good reply's texts.
void queueSloppy(const SloppyRow& row, const char* command, const Texts& good)
{
    TdReply r{};
    const int32_t n = static_cast<int32_t>(good.size()) + (row.badExtraSlot ? 1 : 0);
    r.count = n;
    r.placed = n;
    for (size_t i = 0; i < good.size(); ++i) {
        r.texts[i] = good[i].c_str();
        r.ownSlot[i] = row.unterminated ? TD_OWN_UNTERMINATED : 0;
    }
    if (row.badStatus)
        r.ownSlot[0] = TD_OWN_BAD_ADDRESS;
    if (row.badExtraSlot) {
        r.texts[good.size()] = "";
        r.ownSlot[good.size()] = TD_OWN_BAD_ADDRESS;
    }
    TD_QueueReply(command, &r);   // the driver copies the texts
}

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

uint16_t cellValue(int32_t row, int32_t column) { return static_cast<uint16_t>((row << 8) | column); }
uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

uint32_t slotOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A fault that nothing handles (the plug-in reading where the driver's text has no end, say)
// ends the program with the call that faulted named, instead of waiting for a debugger.
std::string gCallInProgress = "during no call";

// Every export called through the trampoline under the strict host's settings; each breach of
// the calling contract (the host's settings not back, the x87 stack not as the result leaves
// it) is a failure named after the row and the export.
class StrictHost {
public:
    StrictHost(const SloppyRow& row) : row_(row) {}

    AbiRecord call(const char* name, const void* target, ResultKind kind, std::vector<uint32_t> slots = {})
    {
        const std::string what = std::string(name) + " with a driver leaving " + row_.name;
        describeCallInProgress(what);
        gCallInProgress = "during " + what;
        reportFaults(gCallInProgress.c_str());   // kept by pointer: again after every change
        AbiRecord r = callAsHost(target, slots, kind, kStrictHost);
        for (const std::string& fault : r.faults)
            ADD_FAILURE() << what << ": " << fault;
        return r;
    }

private:
    const SloppyRow& row_;
};

#define HOST_CALL(host, plugin, name, kind, ...) \
    (host).call(#name, reinterpret_cast<const void*>((plugin).name), ResultKind::kind, ##__VA_ARGS__)

class SloppyDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeSettings();   // a non-zero address, the trace on
        gCallInProgress = "during no call";
        reportFaults(gCallInProgress.c_str());
    }
    void TearDown() override
    {
        TD_Reset();
        const std::vector<std::string> boxes = watcher_.takeSeen();
        EXPECT_TRUE(boxes.empty()) << "a message box appeared: " << boxes.front();
    }
    faults::MessageBoxWatcher watcher_;
};

TEST_F(SloppyDriver, EverySessionEndsAsWithATidyOne)
{
    std::vector<uint16_t> frame;
    for (int32_t r = 0; r < kHeight; ++r)
        for (int32_t c = 0; c < kWidth; ++c)
            frame.push_back(swapped(cellValue(r, c)));

    for (const SloppyRow& row : kRows) {
        SCOPED_TRACE(row.name);
        PluginLibrary plugin;
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
        TD_Reset();
        queueSloppy(row, "GetDriverCCD_DLLinfos", {"SUCCES", "DriverVersion = 2.1"});
        queueSloppy(row, "OPEN_Driver", {"SUCCES"});
        queueSloppy(row, "GetCCD_infos", {"SUCCES", "InfoCCD_NAME = KAF-16803", "InfoCCD_PixelsSizeX = 9000"});
        queueSloppy(row, "GetClockModes", {"SUCCES", "WidthPixels = 64", "HeightPixels = 48"});
        queueSloppy(row, "InitExposure", {"SUCCES"});
        queueSloppy(row, "AbortExposure", {"SUCCES", "TimeDone = 1500"});
        queueSloppy(row, "CCDStatus", {"SUCCES", "EXPOSURE_COMPLETED"});
        queueSloppy(row, "CCDStatus", {"SUCCES", "Idle"});
        queueSloppy(row, "StartReadoutCCD", {"SUCCES"});
        TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
        TD_SetFpLeftovers(&row.fp);

        StrictHost host(row);
        EXPECT_EQ(HOST_CALL(host, plugin, PluginOpen, Bool).al(), 1);
        const AbiRecord name = HOST_CALL(host, plugin, PluginGetName, Address);
        EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(name.eax)), "Orvantelle KAF-16803");
        EXPECT_EQ(HOST_CALL(host, plugin, PluginGetXSize, Int32).eax, static_cast<uint32_t>(kWidth));
        EXPECT_EQ(HOST_CALL(host, plugin, PluginGetXPixelSize, Double).st0, 9.0);
        EXPECT_EQ(HOST_CALL(host, plugin, PluginSetWindow, Bool, {1, 1, kWidth, kHeight}).al(), 1);
        EXPECT_EQ(HOST_CALL(host, plugin, PluginSetBinning, Bool, {1}).al(), 1);
        EXPECT_EQ(HOST_CALL(host, plugin, PluginSetPose, Bool, doubleSlots(2.0)).al(), 1);
        HOST_CALL(host, plugin, PluginSetHourServer, None, {slotOf(reinterpret_cast<const void*>(kEveningTimeSource))});
        EXPECT_EQ(HOST_CALL(host, plugin, PluginStartPose, Bool).al(), 1);

        // Begin 21:30:05.250 from the host's clock; the driver reports 1.5 s exposed.
        EXPECT_EQ(HOST_CALL(host, plugin, PluginStopPose, Bool).al(), 1);
        uint16_t w[7] = {};
        HOST_CALL(host, plugin, PluginGetCCDDateEnd, None, {slotOf(&w[0]), slotOf(&w[1]), slotOf(&w[2])});
        HOST_CALL(host, plugin, PluginGetCCDTimeEnd, None,
                  {slotOf(&w[3]), slotOf(&w[4]), slotOf(&w[5]), slotOf(&w[6])});
        EXPECT_EQ(std::vector<uint16_t>(w, w + 7), (std::vector<uint16_t>{2024, 3, 14, 21, 30, 6, 750}))
            << "the end instant right after the abort";

        std::vector<uint16_t> cells(static_cast<size_t>(kWidth * kHeight), 0xA5A5);
        std::vector<uint16_t*> rows;
        for (int32_t r = 0; r < kHeight; ++r)
            rows.push_back(&cells[static_cast<size_t>(r * kWidth)]);
        uint16_t** table = rows.data();
        EXPECT_EQ(HOST_CALL(host, plugin, PluginReadCCD, Bool, {slotOf(&table), kWidth, kHeight}).al(),
                  row.readoutDone ? 1 : 0);
        if (row.readoutDone) {
            bool whole = true;
            for (int32_t r = 0; r < kHeight; ++r)
                for (int32_t c = 0; c < kWidth; ++c)
                    whole = whole && cells[static_cast<size_t>(r * kWidth + c)] == cellValue(r, c);
            EXPECT_TRUE(whole) << "the frame did not arrive whole";
        }
        const std::vector<std::string> lines = traceLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.traceNote), lines.end())
            << "the trace does not say what the driver left: " << row.traceNote;
    }
}

}   // namespace
}   // namespace orvantelle
