// Every export called as a cdecl host calls it, under the floating-point settings hosts really
// run with, through the trampoline that checks the calling convention.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abi_call.h"
#include "cfg_window_closer.h"
#include "interface/plugin_library.h"

namespace orvantelle {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLongestPose = 50331.645;   // the Double nearest to the limit

double signalingNaN()
{
    // All exponent bits set and the top fraction bit clear make it signaling; the final 1 keeps
    // the fraction from being zero, which would be infinity.
    const uint64_t bits = 0x7FF0000000000001ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == does.
uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// A strict host (x87 and SSE invalid, zero-divide and overflow unmasked, extended precision),
// the usual Windows setting, and an odd one: truncating rounding, 24-bit x87 precision,
// flush-to-zero and denormals-are-zero, and a sticky SSE flag the host had raised itself.
constexpr HostFp kHostSettings[] = {
    {0x1332, 0x1900, "x87 0x1332, MXCSR 0x1900 (exceptions unmasked)"},
    {0x027F, 0x1F80, "x87 0x027F, MXCSR 0x1F80"},
    {0x0C7F, 0xFFC1, "x87 0x0C7F, MXCSR 0xFFC1 (truncating, FTZ, DAZ, a sticky flag)"},
};

// The words the date and time getters write through, and the host's image table for a readout.
uint16_t gWords[4];
// One row of eight words, matching the 8 and 1 that the PluginReadCCD case passes along with the
// address of gImage. Static storage keeps the addresses valid for every call.
uint16_t gRow[8];
uint16_t* gRows[1] = {gRow};
uint16_t** gImage = gRows;

// An address fits one slot because the trampoline, and so this program, is 32-bit; the cast would
// cut a longer one.
uint32_t slotOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// One slot for each of the first count words, in order. The count must not exceed the four words
// of gWords; dates use three and times all four.
std::vector<uint32_t> wordSlots(int count)
{
    std::vector<uint32_t> s;
    for (int i = 0; i < count; ++i)
        s.push_back(slotOf(&gWords[i]));
    return s;
}

// What a call produced, as text: the part of the result registers the host reads, and the words
// a getter wrote. Two runs of a case must produce the same text.
using Observe = std::function<std::string(const AbiRecord&)>;
// Empty when the observation is the one the case asks for.
using Check = std::function<std::string(const AbiRecord&)>;

// One call with its arguments and its expected answer. what may be empty but not null, since
// caseName reads its first character. wordsWritten tells observe how many of gWords belong to the
// result; it stays 0 for routines that write none.
struct ExportCase {
    const char* name;
    ResultKind kind;
    std::vector<uint32_t> slots;
    Check check;
    const char* what;   // the argument, when it matters
    int wordsWritten = 0;
};

// For answers that are not prescribed. The case still has its calling convention checked, and its
// observation must still match between the host settings.
Check anything() { return [](const AbiRecord&) { return std::string(); }; }

// Looks at AL alone, because a routine returning a Boolean may leave anything in the rest of EAX.
// True must be exactly 1: 255 is reported as wrong.
Check isBoolean(bool want)
{
    return [want](const AbiRecord& r) {
        return r.al() == (want ? 1 : 0) ? std::string() : "AL = " + std::to_string(r.al()) + ", want " + (want ? "1" : "0");
    };
}

Check isInt(int32_t want)
{
    return [want](const AbiRecord& r) {
        const auto got = static_cast<int32_t>(r.eax);
        return got == want ? std::string() : "EAX = " + std::to_string(got) + ", want " + std::to_string(want);
    };
}

// Exact to the bit, so -0.0 does not pass for 0.0. Seventeen digits in the message are enough to
// tell two neighbouring Doubles apart.
Check isDouble(double want)
{
    return [want](const AbiRecord& r) {
        if (bitsOf(r.st0) == bitsOf(want))
            return std::string();
        std::ostringstream s;
        s.precision(17);
        s << "ST(0) = " << r.st0 << ", want " << want;
        return s.str();
    };
}

// Follows the address in EAX, so it has to run while the plug-in is still loaded. Null is caught
// first, as strcmp must not be given it.
Check isText(const char* want)
{
    return [want](const AbiRecord& r) {
        const char* got = reinterpret_cast<const char*>(static_cast<uintptr_t>(r.eax));
        if (got == nullptr)
            return std::string("a null text");
        return std::strcmp(got, want) == 0 ? std::string() : "\"" + std::string(got) + "\", want \"" + want + "\"";
    };
}

// Ignores the record and reads gWords, so it must run before the next case refills them. The
// expected words are captured by value and live as long as the check.
Check wordsAre(std::vector<uint16_t> want)
{
    return [want](const AbiRecord&) {
        for (size_t i = 0; i < want.size(); ++i)
            if (gWords[i] != want[i])
                return "word " + std::to_string(i) + " = " + std::to_string(gWords[i]) + ", want " + std::to_string(want[i]);
        return std::string();
    };
}

// Leaves out whatever the result kind does not define: nothing from the registers for None, only
// AL for Bool. Doubles are written as bits, so that equal text means equal values. For an address
// the text itself is written, because the library may be loaded elsewhere in the next run.
std::string observe(const ExportCase& c, const AbiRecord& r)
{
    std::ostringstream s;
    switch (c.kind) {
    case ResultKind::None: break;
    case ResultKind::Bool:
        s << "AL " << int(r.al());
        break;
    case ResultKind::Int32: s << "EAX " << static_cast<int32_t>(r.eax); break;
    case ResultKind::Double: s << "ST0 " << std::hex << bitsOf(r.st0); break;
    case ResultKind::Address: {
        const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(r.eax));
        s << "text " << (text ? text : "(null)");
        break;
    }
    }
    for (int i = 0; i < c.wordsWritten; ++i)
        s << " w" << i << '=' << gWords[i];
    return s.str();
}

// The order of the cases is part of the test, since they run one after another in the same loaded
// library. The cases that expect the state before any open, such as a size of 0 or timestamps
// never set, therefore stand ahead of PluginOpen. A new case that changes state belongs after
// those that rely on the old one.
std::vector<ExportCase> exportCases()
{
    using R = ResultKind;
    const auto d = doubleSlots;
    // The very next Double above the limit, so that the bound is tested on both sides with no gap:
    // kLongestPose is accepted and this one refused.
    const double poseAbove = std::nextafter(kLongestPose, kInf);
    // The expected answers of PluginIsAValidBinning fit a test of the low byte alone: 513 is
    // 0x201, low byte 1, accepted; 256 is 0x100, low byte 0, refused. PluginSetBinning is expected
    // to refuse 257, whose low byte is also 1, so the two must not be given the same rule.
    std::vector<ExportCase> cases = {
        // The answers that hold whatever the state.
        {"PluginIsConnectedAndOK", R::Bool, {}, isBoolean(true), ""},
        {"PluginHasCfgWindow", R::Bool, {}, isBoolean(true), ""},
        {"PluginIs16Bits", R::Bool, {}, isBoolean(false), ""},
        {"PluginCanCutAmpli", R::Bool, {}, isBoolean(false), ""},
        {"PluginNeedEmptyingDelay", R::Bool, {}, isBoolean(false), ""},
        {"PluginNeedReadingDelay", R::Bool, {}, isBoolean(false), ""},
        {"PluginNeedCloseShutterDelay", R::Bool, {}, isBoolean(false), ""},
        {"PluginGetSaturationLevel", R::Int32, {}, isInt(32767), ""},
        {"PluginGetNbplans", R::Int32, {}, isInt(1), ""},
        {"PluginGetTypeData", R::Int32, {}, isInt(2), ""},
        {"PluginGetTemperature", R::Double, {}, isDouble(-40.0), ""},
        {"PluginGetDelayToSwitchOffAmpli", R::Double, {}, isDouble(1.0), ""},
        {"PluginGetDelayToSwitchOnAmpli", R::Double, {}, isDouble(4.0), ""},
        // The properties before any open.
        {"PluginGetXSize", R::Int32, {}, isInt(0), ""},
        {"PluginGetYSize", R::Int32, {}, isInt(0), ""},
        {"PluginGetXPixelSize", R::Double, {}, isDouble(0.0), ""},
        {"PluginGetYPixelSize", R::Double, {}, isDouble(0.0), ""},
        {"PluginHasTemperature", R::Bool, {}, isBoolean(false), ""},
        {"PluginHasAShutter", R::Bool, {}, isBoolean(false), ""},
        {"PluginGetName", R::Address, {}, isText("Orvantelle "), ""},
        {"PluginGetName", R::Address, {}, isText("Orvantelle "), "a second time"},
        // Setters: the values where an x87 comparison would raise, and the bounds.
        {"PluginSetWindow", R::Bool, {1, 1, 2, 2}, isBoolean(false), "(1, 1, 2, 2) before the sensor size is known"},
        {"PluginSetWindow", R::Bool, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, isBoolean(false), "INT32_MAX"},
        {"PluginSetBinning", R::Bool, {4}, isBoolean(true), "4"},
        {"PluginSetBinning", R::Bool, {257}, isBoolean(false), "257"},
        {"PluginSetBinning", R::Bool, {0xFFFFFFFF}, isBoolean(false), "-1"},
        {"PluginIsAValidBinning", R::Bool, {3}, isBoolean(true), "3"},
        {"PluginIsAValidBinning", R::Bool, {4}, isBoolean(false), "4"},
        {"PluginIsAValidBinning", R::Bool, {513}, isBoolean(true), "513"},
        {"PluginIsAValidBinning", R::Bool, {0xFFFFFF02}, isBoolean(true), "0xFFFFFF02"},
        {"PluginIsAValidBinning", R::Bool, {256}, isBoolean(false), "256"},
        {"PluginSetPose", R::Bool, d(kNaN), isBoolean(false), "NaN"},
        {"PluginSetPose", R::Bool, d(-kNaN), isBoolean(false), "negative NaN"},
        {"PluginSetPose", R::Bool, d(signalingNaN()), isBoolean(false), "signaling NaN"},
        {"PluginSetPose", R::Bool, d(kInf), isBoolean(false), "+inf"},
        {"PluginSetPose", R::Bool, d(-kInf), isBoolean(false), "-inf"},
        {"PluginSetPose", R::Bool, d(-0.0), isBoolean(false), "-0.0"},
        {"PluginSetPose", R::Bool, d(0.0), isBoolean(false), "0.0"},
        {"PluginSetPose", R::Bool, d(-1.0), isBoolean(false), "-1.0"},
        {"PluginSetPose", R::Bool, d(std::numeric_limits<double>::denorm_min()), isBoolean(true), "smallest positive"},
        {"PluginSetPose", R::Bool, d(0.001), isBoolean(true), "0.001"},
        {"PluginSetPose", R::Bool, d(kLongestPose), isBoolean(true), "50331.645"},
        {"PluginSetPose", R::Bool, d(poseAbove), isBoolean(false), "the Double above 50331.645"},
        {"PluginSetPose", R::Bool, d(50331.646), isBoolean(false), "50331.646"},
        {"PluginSetPose", R::Bool, d(std::numeric_limits<double>::max()), isBoolean(false), "DBL_MAX"},
    };
    for (const char* setter : {"PluginSetEmptyingDelay", "PluginSetReadingDelay", "PluginSetShutterCloseDelay"}) {
        // The three delay setters share one rule: anything above zero is accepted, +inf included,
        // and NaN is refused. PluginSetPose differs in refusing +inf as well.
        const struct { double value; bool accepted; const char* what; } delays[] = {
            {kNaN, false, "NaN"}, {signalingNaN(), false, "signaling NaN"}, {-kInf, false, "-inf"},
            {-0.0, false, "-0.0"}, {0.0, false, "0.0"}, {-1.0, false, "-1.0"},
            {std::numeric_limits<double>::denorm_min(), true, "smallest positive"},
            {0.5, true, "0.5"}, {kInf, true, "+inf"},
        };
        for (const auto& v : delays)
            cases.push_back({setter, R::Bool, d(v.value), isBoolean(v.accepted), v.what});
    }
    // Runs after the setters. PluginClose comes before PluginOpen on purpose of order here:
    // nothing is open when it is called. The end date 1899, 12, 30 is day zero of a date counted
    // in days as OLE Automation does, which is what 0.0 decodes to.
    const std::vector<ExportCase> rest = {
        // Values recorded and never read: the 8-byte ones with their most awkward contents.
        {"PluginSetTemperature", R::None, d(kNaN), anything(), "NaN"},
        {"PluginSetTemperature", R::None, d(signalingNaN()), anything(), "signaling NaN"},
        {"PluginSetTemperature", R::None, d(-0.0), anything(), "-0.0"},
        {"PluginSetPCMinusUT", R::None, d(signalingNaN()), anything(), "signaling NaN bits"},
        {"PluginSetPCMinusUT", R::None, d(-kInf), anything(), "-inf bits"},
        {"PluginSetPort", R::None, {0x12345}, anything(), "0x12345"},
        {"PluginSetHourServer", R::None, {0}, anything(), "null"},
        {"PluginIsUsedUnderNT", R::None, {}, anything(), ""},
        {"PluginIsNotUsedUnderNT", R::None, {}, anything(), ""},
        {"PluginShutterClosed", R::None, {}, anything(), ""},
        {"PluginShutterSynchro", R::None, {}, anything(), ""},
        {"PluginShutterOpen", R::None, {}, anything(), ""},
        {"PluginAmpliOn", R::None, {}, anything(), ""},
        {"PluginAmpliOff", R::None, {}, anything(), ""},
        {"PluginClose", R::None, {}, anything(), ""},
        // Timestamps before any exposure: begin words zero, the end decoded from 0.0.
        {"PluginGetCCDDateBegin", R::None, wordSlots(3), wordsAre({0, 0, 0}), "", 3},
        {"PluginGetCCDTimeBegin", R::None, wordSlots(4), wordsAre({0, 0, 0, 0}), "", 4},
        {"PluginGetCCDDateEnd", R::None, wordSlots(3), wordsAre({1899, 12, 30}), "", 3},
        {"PluginGetCCDTimeEnd", R::None, wordSlots(4), wordsAre({0, 0, 0, 0}), "", 4},
        // The driver's exports with no CCD_Driver.dll to be found: they must fail cleanly. What
        // the exposure and readout exports answer without an open driver is theirs to choose.
        {"PluginOpen", R::Bool, {}, isBoolean(false), "no driver"},
        {"PluginStartPose", R::Bool, {}, anything(), "no driver"},
        {"PluginStopPose", R::Bool, {}, anything(), "no driver"},
        {"PluginReadCCD", R::Bool, {slotOf(&gImage), 8, 1}, anything(), "no driver"},
        {"PluginGetCCDDateEnd", R::None, wordSlots(3), anything(), "after the failed driver calls", 3},
        {"PluginGetCCDTimeEnd", R::None, wordSlots(4), anything(), "after the failed driver calls", 4},
        {"PluginShowCfgWindow", R::Bool, {}, isBoolean(true), "closed from a second thread"},
    };
    cases.insert(cases.end(), rest.begin(), rest.end());
    return cases;
}

std::string caseName(const ExportCase& c, const HostFp& host)
{
    // Gives, for example, "PluginSetPose(NaN) under x87 0x027F, MXCSR 0x1F80"; the parentheses are
    // left out when what is empty.
    return std::string(c.name) + (*c.what ? std::string("(") + c.what + ")" : "") + " under " + host.label;
}

// Loads and unloads the library with the host's settings in force: neither may change them.
struct LoadedUnder {
    explicit LoadedUnder(const HostFp& host) : host_(host)
    {
        // The test's own settings are kept aside and the host's are in force only around the load,
        // so the rest of the constructor and the test framework never run under unmasked
        // exceptions or an odd rounding mode.
        const uint16_t testCw = readControlWord();
        const uint32_t testMxcsr = readMxcsr();
        loadControlWord(host.controlWord);
        loadMxcsr(host.mxcsr);
        loaded = plugin.load(PLUGIN_DLL_PATH);
        // Read before anything else, and only stored: the comparison waits until the test's
        // settings are back.
        cwAfterLoad = readControlWord();
        mxcsrAfterLoad = readMxcsr();
        // Also drops any x87 flag the load left pending, which could otherwise fire later in the
        // test's own code.
        loadControlWord(testCw);
        loadMxcsr(testMxcsr);
    }
    // The counterpart of the constructor, with the same order of steps. The results go out through
    // the references because the caller compares them once its own settings are restored.
    void unload(uint16_t& cw, uint32_t& mxcsr)
    {
        const uint16_t testCw = readControlWord();
        const uint32_t testMxcsr = readMxcsr();
        loadControlWord(host_.controlWord);
        loadMxcsr(host_.mxcsr);
        plugin.unload();
        cw = readControlWord();
        mxcsr = readMxcsr();
        loadControlWord(testCw);
        loadMxcsr(testMxcsr);
    }

    HostFp host_;
    PluginLibrary plugin;
    bool loaded = false;
    uint16_t cwAfterLoad = 0;
    uint32_t mxcsrAfterLoad = 0;
};
}

// Loads the library afresh for each host setting, so every run starts from the same state, and
// calls all cases in order. Each call is judged three times: by the trampoline's faults, by the
// case's own check, and at the end by comparing its observation with that of the first setting.
TEST(ExportAbi, EveryExportKeepsTheContractUnderEveryHostSetting)
{
    const std::vector<ExportCase> cases = exportCases();
    // Indexed by run, then by case; the runs follow kHostSettings, which the comparison at the end
    // relies on.
    std::vector<std::vector<std::string>> observed;

    for (const HostFp& host : kHostSettings) {
        SCOPED_TRACE(host.label);
        LoadedUnder lib(host);
        ASSERT_TRUE(lib.loaded) << lib.plugin.error();
        // In the form readControlWord returns, reserved bit included; a comparison with
        // host.controlWord itself would fail for 0x1332.
        const uint16_t hostCw = controlWordAsReadBack(host.controlWord);
        EXPECT_EQ(lib.cwAfterLoad, hostCw) << "loading changed the x87 control word";
        EXPECT_EQ(lib.mxcsrAfterLoad, host.mxcsr) << "loading changed MXCSR";

        std::vector<std::string>& seen = observed.emplace_back();
        for (const ExportCase& c : cases) {
            const void* target = reinterpret_cast<const void*>(GetProcAddress(lib.plugin.module(), c.name));
            ASSERT_NE(target, nullptr) << c.name;
            // A getter that writes nothing must not pass: the cases that expect zeros would find
            // them in untouched globals, but not in words set to 0xEEEE.
            std::fill(std::begin(gWords), std::end(gWords), 0xEEEE);
            // Must precede the call, as the exception handler can only report the name stored
            // last.
            describeCallInProgress(caseName(c, host));
            AbiRecord r;
            if (std::strcmp(c.name, "PluginShowCfgWindow") == 0) {
                // The call below blocks until the window is closed, so the closing thread has to
                // be running first. Its destructor at the end of this block stops and joins it, so
                // no close message is posted during later cases.
                CfgWindowCloser closer;
                r = callAsHost(target, c.slots, c.kind, host);
            } else {
                r = callAsHost(target, c.slots, c.kind, host);
            }
            for (const std::string& fault : r.faults)
                ADD_FAILURE() << caseName(c, host) << ": " << fault;
            // Check and observation both read gWords and texts inside the plug-in, so they come
            // before the next case and before the unload.
            const std::string wrong = c.check(r);
            EXPECT_EQ(wrong, "") << caseName(c, host);
            // Stored as text of its own, because the addresses in the record mean nothing once the
            // library is unloaded.
            seen.push_back(observe(c, r));
        }

        uint16_t cwAfterUnload = 0;
        uint32_t mxcsrAfterUnload = 0;
        lib.unload(cwAfterUnload, mxcsrAfterUnload);
        EXPECT_EQ(cwAfterUnload, hostCw) << "unloading changed the x87 control word";
        EXPECT_EQ(mxcsrAfterUnload, host.mxcsr) << "unloading changed MXCSR";
    }

    // The same answers whatever the host's settings, also where no value is prescribed.
    for (size_t run = 1; run < observed.size(); ++run)
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(observed[run][i], observed[0][i])
                << caseName(cases[i], kHostSettings[run]) << " differs from the run under " << kHostSettings[0].label;
}

// Compares the case names with the export list itself, so an export added there without a case
// fails here. No plug-in is loaded for this.
TEST(ExportAbi, TheCasesCallEveryExport)
{
    std::set<std::string> called;
    for (const ExportCase& c : exportCases())
        called.insert(c.name);
// Takes the four arguments the list passes for each entry and uses only the name, turned into text
// to match ExportCase::name.
#define ORVANTELLE_CHECK_CALLED(ordinal, name, result, args) \
    EXPECT_TRUE(called.count(#name)) << #name " is never called through the harness";
    // Expands to one expectation per export, so all missing names are reported in one run.
    ORVANTELLE_EXPORTS(ORVANTELLE_CHECK_CALLED)
#undef ORVANTELLE_CHECK_CALLED
}
}   // namespace orvantelle
