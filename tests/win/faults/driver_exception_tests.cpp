// A driver that faults inside its call: an access violation, a C++ exception of another
// compiler's run-time, divisions by zero with the exception unmasked, an exception of any other
// code, a stack overflow. Each fault is raised inside the driver's call of one command of the
// three conversations, through the real DLL, with the export called as a strict host calls it
// (every x87 and some SSE exceptions unmasked) inside a structured exception frame of the
// host's own. For each case: the export returns what a "FAILED" answer gives, the host's frame
// saw nothing, the host's own settings are back with an empty x87 stack, the trace names the
// command and the exception, and a whole session works afterwards with the same loaded plug-in.
// The stack overflow row comes once for every command: each overflow after the first needs the
// stack's guard page back, and the page is looked for right after each one, so that a guard page
// not put back fails that case by name instead of ending (or hanging) the program at the next.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver_script.h"
#include "fault_report.h"
#include "fault_support.h"
#include "test_driver_api.h"

namespace orvantelle {

namespace {

// ---------------------------------------------------------------------------------------------
// The host: an export called with the host's settings in force, inside the host's own SEH frame,
// and what it leaves behind read before any other instruction of the test runs.

struct HostCall {
    const void* target;
    const uint32_t* args;
    uint32_t argCount;
    uint32_t controlWord;
    uint32_t mxcsr;
};

struct HostSeen {
    uint32_t eax;
    uint32_t controlWord;   // low 16 bits
    uint32_t mxcsr;
    uint32_t status;   // low 16 bits
    uint32_t environment[7];
};

// Every exception that reaches the host's frame on its first pass.
int gHostFrameCalls = 0;
uint32_t gHostFrameSaw = 0;

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

extern "C" {
void __cdecl hostCallExport(const HostCall* call, HostSeen* seen);
EXCEPTION_DISPOSITION __cdecl hostFrameHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) == 0) {
        ++gHostFrameCalls;
        gHostFrameSaw = static_cast<uint32_t>(record->ExceptionCode);
    }
    return ExceptionContinueSearch;
}
}

namespace orvantelle {

asm(R"(
    .text
    .globl _hostCallExport
_hostCallExport:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $8, %esp
    fnstcw -20(%ebp)                 # the test's own settings, back at the end
    stmxcsr -16(%ebp)
    pushl $_hostFrameHandler         # the host's SEH frame around the export
    pushl %fs:0
    movl %esp, %fs:0
    movl 8(%ebp), %esi
    movl 8(%esi), %ecx
    movl 4(%esi), %edx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  fldcw 12(%esi)
    ldmxcsr 16(%esi)
    call *(%esi)
    movl 12(%ebp), %edi
    movl %eax, 0(%edi)
    fnstcw 4(%edi)
    stmxcsr 8(%edi)
    fnstsw 12(%edi)
    fnstenv 16(%edi)
    fninit
    fldcw -20(%ebp)
    ldmxcsr -16(%ebp)
    movl -28(%ebp), %ecx
    movl %ecx, %fs:0
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {

// Every x87 exception but precision, underflow and denormal unmasked; SSE invalid, division and
// overflow unmasked. 0x1332 reads back as 0x1372.
constexpr uint16_t kHostControlWord = 0x1332;
constexpr uint16_t kHostControlWordRead = 0x1372;
constexpr uint32_t kHostMxcsr = 0x1900;

// Where the export leaves the host: its result, and every breach of what the host may expect.
struct HostOutcome {
    uint8_t result;
    std::vector<std::string> breaches;
};

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

HostOutcome callAsStrictHost(const void* target, std::vector<uint32_t> args = {})
{
    HostCall call{target, args.data(), static_cast<uint32_t>(args.size()), kHostControlWord, kHostMxcsr};
    HostSeen seen{};
    gHostFrameCalls = 0;
    hostCallExport(&call, &seen);
    HostOutcome out{static_cast<uint8_t>(seen.eax & 0xFF), {}};
    if (gHostFrameCalls != 0)
        out.breaches.push_back("the host's own frame saw exception " + hex(gHostFrameSaw));
    if ((seen.controlWord & 0xFFFF) != kHostControlWordRead)
        out.breaches.push_back("x87 control word " + hex(seen.controlWord & 0xFFFF) + " after the call");
    if (seen.mxcsr != kHostMxcsr)
        out.breaches.push_back("MXCSR " + hex(seen.mxcsr) + " after the call");
    const uint32_t status = seen.status & 0xFFFF;
    if ((status & 0x3F & ~kHostControlWordRead) != 0 || (status & 0x80) != 0)
        out.breaches.push_back("x87 exception pending for the host (status " + hex(status) + ")");
    const uint32_t tags = seen.environment[2] & 0xFFFF;
    if (tags != 0xFFFF || ((status >> 11) & 7) != 0)
        out.breaches.push_back("x87 stack not empty: tag word " + hex(tags) + ", status " + hex(status));
    return out;
}

// ---------------------------------------------------------------------------------------------
// The faults, raised by the test driver's hook inside its call, before it writes its reply.

enum class Raise { NullWrite, ForeignCxx, IntDivide, X87Divide, SseDivide, OtherCode, StackOverflow };

struct FaultRow {
    Raise raise;
    const char* name;
    const char* traced;   // what the trace line says of the exception
};

constexpr FaultRow kFaults[] = {
    {Raise::NullWrite, "a write through a null pointer", "exception 0xC0000005 (access violation)"},
    {Raise::ForeignCxx, "a C++ exception of another compiler",
     "exception 0xE06D7363 (C++ exception of the driver's own run-time)"},
    {Raise::IntDivide, "an integer division by zero", "exception 0xC0000094 (integer division by zero)"},
    {Raise::X87Divide, "an x87 division by zero, unmasked", "exception 0xC000008E (x87 division by zero)"},
    {Raise::SseDivide, "an SSE division by zero, unmasked", "exception 0xC00002B5 (SSE floating-point trap)"},
    {Raise::OtherCode, "an exception of a code of its own", "exception 0xE0C0FFEE"},
    {Raise::StackOverflow, "a stack overflow", "exception 0xC00000FD (stack overflow)"},
};

volatile int gZero = 0;
volatile int gThousand = 1000;
int* volatile gNull = nullptr;

// Deep enough to use up any stack: each frame holds a page the compiler cannot leave out.
__attribute__((noinline)) int recurse(int depth)
{
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    if (depth == 1 << 30)
        return 0;
    return recurse(depth + 1) + page[0];
}

void raiseFault(Raise raise)
{
    switch (raise) {
    case Raise::NullWrite:
        *gNull = 1;
        break;
    case Raise::ForeignCxx: {
        // As the other compiler's throw does it: its magic number, the object, its throw info.
        static int thrown = 42;
        static const int throwInfo[4] = {};
        const ULONG_PTR info[3] = {0x19930520, reinterpret_cast<ULONG_PTR>(&thrown),
                                   reinterpret_cast<ULONG_PTR>(throwInfo)};
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, info);
        break;
    }
    case Raise::IntDivide:
        gZero = gThousand / gZero;
        break;   // both volatile: a real IDIV
    case Raise::X87Divide: {
        // The division leaves its exception pending; the FWAIT after it raises it.
        const uint16_t zeroDivideUnmasked = 0x037B;
        const double zero = gZero;
        asm volatile("fldcw %0\n\tfld1\n\tfdivl %1\n\tfwait\n\tfstp %%st(0)"
                     :
                     : "m"(zeroDivideUnmasked), "m"(zero)
                     : "st");
        break;
    }
    case Raise::SseDivide: {
        const uint32_t zeroDivideUnmasked = 0x1D80;
        double one = 1.0, zero = gZero;
        asm volatile("ldmxcsr %2\n\tdivsd %1, %0" : "+x"(one) : "x"(zero), "m"(zeroDivideUnmasked));
        break;
    }
    case Raise::OtherCode:
        RaiseException(0xE0C0FFEE, 0, 0, nullptr);
        break;
    case Raise::StackOverflow:
        gZero = recurse(0);
        break;
    }
}

struct HookPlan {
    const char* command;
    int occurrence;   // the how-many-th call of that command faults, from 1
    Raise raise;
    int seen = 0;
};

void __cdecl faultingHook(const char* command, void* context)
{
    auto* plan = static_cast<HookPlan*>(context);
    if (std::string(command) == plan->command && ++plan->seen == plan->occurrence)
        raiseFault(plan->raise);
}

// ---------------------------------------------------------------------------------------------
// The commands, each with the export that sends it and what that export returns when the
// command is answered "FAILED".

enum class Export { Open, StartPose, StopPose, ReadCcd };

struct Target {
    const char* command;
    int occurrence;
    Export through;
    uint8_t result;            // as after "FAILED"
    const char* failureLine;   // the conversation's line after the count line; none for a poll
    const char* name;
};

constexpr Target kTargets[] = {
    {"GetDriverCCD_DLLinfos", 1, Export::Open, 0, "GetDriverCCD_DLLinfos Failed", "GetDriverCCD_DLLinfos"},
    {"OPEN_Driver", 1, Export::Open, 0, "OPEN_Driver Failed", "OPEN_Driver"},
    {"GetCCD_infos", 1, Export::Open, 0, "GetCCD_infos Failed", "GetCCD_infos"},
    {"GetClockModes", 1, Export::Open, 0, "GetClockModes Failed", "GetClockModes"},
    // A refused start still reports true: the host gets its timestamps.
    {"InitExposure", 1, Export::StartPose, 1, "InitExposure Failed", "InitExposure"},
    {"AbortExposure", 1, Export::StopPose, 0, "AbortEposure Failed", "AbortExposure"},
    {"CCDStatus", 1, Export::ReadCcd, 0, nullptr, "CCDStatus before the readout"},
    {"StartReadoutCCD", 1, Export::ReadCcd, 0, "StartReadoutCCD Failed", "StartReadoutCCD"},
    {"CCDStatus", 2, Export::ReadCcd, 0, nullptr, "CCDStatus during the readout"},
};

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

uint16_t cellValue(int32_t row, int32_t column) { return static_cast<uint16_t>((row << 8) | column); }
uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
uint32_t slotOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The host's image, every cell marked until the plug-in writes it.
struct HostImage {
    std::vector<uint16_t> cells = std::vector<uint16_t>(static_cast<size_t>(kWidth * kHeight), 0xA5A5);
    std::vector<uint16_t*> rows;
    uint16_t** table = nullptr;
    HostImage()
    {
        for (int32_t r = 0; r < kHeight; ++r)
            rows.push_back(&cells[static_cast<size_t>(r * kWidth)]);
        table = rows.data();
    }
    bool untouched() const
    {
        return std::all_of(cells.begin(), cells.end(), [](uint16_t c) { return c == 0xA5A5; });
    }
    bool whole() const
    {
        for (int32_t r = 0; r < kHeight; ++r)
            for (int32_t c = 0; c < kWidth; ++c)
                if (cells[static_cast<size_t>(r * kWidth + c)] != cellValue(r, c))
                    return false;
        return true;
    }
};

// Good answers for a whole session of the small sensor.
void queueGoodSession(const std::vector<uint16_t>& frame)
{
    queue("GetDriverCCD_DLLinfos", {"SUCCES", "DriverVersion = 2.1"});
    queue("OPEN_Driver", {"SUCCES"});
    queue("GetCCD_infos", {"SUCCES", "InfoCCD_NAME = KAF-16803"});
    queue("GetClockModes", {"SUCCES", "WidthPixels = 64", "HeightPixels = 48"});
    queue("InitExposure", {"SUCCES"});
    queue("AbortExposure", {"SUCCES", "TimeDone = 1500"});
    queue("StartReadoutCCD", {"SUCCES"});
    queue("CCDStatus", {"SUCCES", "EXPOSURE_COMPLETED"});
    queue("CCDStatus", {"SUCCES", "READOUT_in_PROGRESS"});
    queue("CCDStatus", {"SUCCES", "Idle"});
    TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
}

// The address the last "StartReadoutCCD" the driver received carried.
const void* lastImageAddress()
{
    for (int32_t i = TD_CommandCount() - 1; i >= 0; --i) {
        const char* name = TD_CommandText(i, 1);
        const char* address = TD_CommandText(i, 3);
        if (name != nullptr && std::string(name) == "StartReadoutCCD" && address != nullptr) {
            const std::string text(address);
            const long long value = std::stoll(text.substr(text.find('=') + 1));
            return reinterpret_cast<const void*>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
        }
    }
    return nullptr;
}

bool committed(const void* address)
{
    MEMORY_BASIC_INFORMATION region{};
    return address != nullptr && VirtualQuery(address, &region, sizeof region) != 0 && region.State == MEM_COMMIT;
}

// Whether the calling thread's stack holds a guard page: a committed page of the stack's
// reservation marked PAGE_GUARD. An overflow uses the one there was up; without another, the
// next overflow ends the process with no exception at all (or hangs it under Wine), so a caught
// overflow must leave one behind.
bool stackHasGuardPage()
{
    MEMORY_BASIC_INFORMATION here{};
    if (VirtualQuery(&here, &here, sizeof here) != sizeof here)
        return false;
    char* const reservation = static_cast<char*>(here.AllocationBase);
    for (char* p = reservation;;) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(p, &region, sizeof region) != sizeof region || region.AllocationBase != reservation)
            return false;
        if (region.State == MEM_COMMIT && (region.Protect & PAGE_GUARD) != 0)
            return true;
        p = static_cast<char*>(region.BaseAddress) + region.RegionSize;
    }
}

class DriverExceptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeSettings();   // the trace on
        for (int32_t r = 0; r < kHeight; ++r)
            for (int32_t c = 0; c < kWidth; ++c)
                frame_.push_back(swapped(cellValue(r, c)));
    }
    void TearDown() override
    {
        TD_Reset();
        const std::vector<std::string> boxes = watcher_.takeSeen();
        EXPECT_TRUE(boxes.empty()) << "a message box appeared: " << boxes.front();
    }

    HostOutcome call(PluginLibrary& p, Export e, HostImage* image = nullptr)
    {
        switch (e) {
        case Export::Open:
            return callAsStrictHost(reinterpret_cast<const void*>(p.PluginOpen));
        case Export::StartPose:
            return callAsStrictHost(reinterpret_cast<const void*>(p.PluginStartPose));
        case Export::StopPose:
            return callAsStrictHost(reinterpret_cast<const void*>(p.PluginStopPose));
        case Export::ReadCcd:
            return callAsStrictHost(
                reinterpret_cast<const void*>(p.PluginReadCCD),
                {slotOf(&image->table), static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight)});
        }
        return {};
    }

    // Open, set, start: each through the strict host, with good answers.
    void openAndStart(PluginLibrary& p, const std::string& what, bool start)
    {
        EXPECT_EQ(call(p, Export::Open).result, 1) << what;
        p.PluginSetHourServer(kEveningTimeSource);
        EXPECT_EQ(p.PluginSetBinning(1), 1) << what;
        EXPECT_EQ(p.PluginSetWindow(1, 1, kWidth, kHeight), 1) << what;
        EXPECT_EQ(p.PluginSetPose(2.0), 1) << what;
        if (start) {
            EXPECT_EQ(call(p, Export::StartPose).result, 1) << what;
        }
    }

    std::vector<uint16_t> frame_;
    faults::MessageBoxWatcher watcher_;
};

std::string gCase = "no case";

TEST_F(DriverExceptions, AFaultInTheDriversCallFailsThatExchangeOnly)
{
    for (const Target& t : kTargets) {
        for (const FaultRow& f : kFaults) {
            const std::string what = std::string(t.name) + " faulting with " + f.name;
            SCOPED_TRACE(what);
            gCase = "during " + what;
            reportFaults(gCase.c_str());   // a fault nothing handles names the case it ended

            PluginLibrary plugin;
            ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
            TD_Reset();
            queueGoodSession(frame_);
            HookPlan plan{t.command, t.occurrence, f.raise};
            TD_SetHook(faultingHook, &plan);

            // Up to the export that sends the command, all good.
            if (t.through != Export::Open)
                openAndStart(plugin, what, t.through != Export::StartPose);
            HostImage image;
            const HostOutcome out = call(plugin, t.through, &image);
            EXPECT_EQ(plan.seen, t.occurrence) << "the command was not sent";
            EXPECT_EQ(out.result, t.result) << "the export's result is not what a FAILED answer gives";
            for (const std::string& breach : out.breaches)
                ADD_FAILURE() << what << ": " << breach;
            EXPECT_TRUE(image.untouched()) << "a failed readout wrote into the host's rows";
            if (std::string(t.command) == "StartReadoutCCD") {
                EXPECT_TRUE(committed(lastImageAddress()))
                    << "the buffer the driver had when it faulted was released under its pen";
            }
            // Checked before anything else can overflow again: the next overflow would not come back.
            if (f.raise == Raise::StackOverflow) {
                ASSERT_TRUE(stackHasGuardPage())
                    << what
                    << ": the stack has no guard page after the caught overflow, the next one would end the host";
            }

            // The trace: the send line, the fault, then what a "FAILED" answer gives.
            const std::vector<std::string> lines = traceLines();
            const auto send = std::find(lines.rbegin(), lines.rend(), std::string("Send ") + t.command);
            ASSERT_NE(send, lines.rend()) << joined(lines);
            std::vector<std::string> after(send.base(), lines.end());
            std::vector<std::string> want = {std::string("CCD_Driver faulted in ") + t.command + ": " + f.traced
                                             + ", taken as FAILED"};
            if (t.failureLine != nullptr)
                want.insert(want.end(), {"Number of Param Out = 1", t.failureLine});
            after.resize(std::min(after.size(), want.size()));
            EXPECT_EQ(after, want) << joined(lines);

            // The same loaded plug-in, a whole session afterwards.
            TD_Reset();
            queueGoodSession(frame_);
            openAndStart(plugin, what + ", the session after", true);
            HostImage next;
            const HostOutcome read = call(plugin, Export::ReadCcd, &next);
            EXPECT_EQ(read.result, 1) << "the readout after the fault";
            EXPECT_TRUE(next.whole()) << "the frame after the fault did not arrive whole";
            for (const std::string& breach : read.breaches)
                ADD_FAILURE() << what << ", the readout after: " << breach;
        }
    }
}

// Debug off: the fault is no less a failure, and the trace stays empty.
TEST_F(DriverExceptions, WithoutDebugNothingIsTraced)
{
    TestSettings quiet;
    quiet.debug = "False";
    writeSettings(quiet);
    gCase = "during the quiet open";
    reportFaults(gCase.c_str());
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    TD_Reset();
    queueGoodSession(frame_);
    HookPlan plan{"GetCCD_infos", 1, Raise::NullWrite};
    TD_SetHook(faultingHook, &plan);
    const HostOutcome out = callAsStrictHost(reinterpret_cast<const void*>(plugin.PluginOpen));
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.breaches.empty()) << out.breaches.front();
    EXPECT_TRUE(traceLines().empty()) << joined(traceLines());
}

}   // namespace
}   // namespace orvantelle
