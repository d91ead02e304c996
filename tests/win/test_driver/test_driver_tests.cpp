// The scriptable driver itself: found by its module name, called as stdcall, recording exactly
// and answering exactly as scripted. Every other Windows test leans on it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_driver_api.h"

namespace orvantelle {

namespace {

// Both directions use this layout: the first text of a command is its name, the ones after it are
// its parameters, and a reply comes back in a second block of the same shape. The array is indexed
// from 0 while the TD_ functions number slots from 1, so text[1] is slot 2.
struct Block {
    int32_t count;
    char* text[100];
};

using Entry = void(__stdcall*)(Block*, Block*);

// Calls the entry and returns by how much ESP moved across the call (0 when the callee removed
// its 8 bytes of arguments, as stdcall wants).
int32_t callAndMeasureStack(Entry entry, Block* command, Block* reply)
{
    // The arguments are pushed right to left, reply and then command. The two ESP readings sit in
    // ESI and EDI, which a callee must preserve, so the first one survives the call. EAX, ECX and
    // EDX may be changed by the callee and are therefore listed as outputs as well as inputs.
    uint32_t before = 0, after = 0;
    asm volatile(
        "movl %%esp, %0\n\t"
        "pushl %%ecx\n\t"
        "pushl %%eax\n\t"
        "call *%%edx\n\t"
        "movl %%esp, %1\n\t"
        "movl %0, %%esp\n\t"   // put the stack back whatever the callee did
        : "=&S"(before), "=&D"(after), "+a"(command), "+c"(reply), "+d"(entry)
        :
        : "memory", "cc");
    // A callee that left its arguments in place, as cdecl does, would end 8 bytes lower: the
    // unsigned difference 0xFFFFFFF8 becomes -8.
    return static_cast<int32_t>(after - before);
}

// Blocks laid out as the plug-in lays them out: every reply slot a 1024-byte buffer.
class DriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Scripts and recordings live in the driver module, not in the fixture, so they would
        // otherwise carry over from one test to the next.
        TD_Reset();
        // This finds a module already loaded in the process and takes no reference on it, so there
        // is nothing to free in TearDown.
        HMODULE module = GetModuleHandleA("CCD_Driver.dll");
        ASSERT_NE(module, nullptr);
        // The lookup uses the plain name. An export known only with the @8 suffix of stdcall would
        // give null here and stop the test at the next assertion.
        entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "AskForExecuteCCDCommand")));
        ASSERT_NE(entry, nullptr);
        std::memset(&command, 0, sizeof command);
        std::memset(&reply, 0, sizeof reply);
        for (int i = 0; i < 100; ++i) {
            // The filler lets a test tell a slot the driver wrote from one it left alone. It holds
            // no terminator, so an untouched buffer must not be read as a string.
            std::memset(buffers[i], '#', sizeof buffers[i]);
            reply.text[i] = buffers[i];
        }
        // No test scripts this value, so any expected count proves that the driver stored one.
        reply.count = -12345;
    }
    void TearDown() override { TD_Reset(); }

    // Fills the command from slot 1 upwards and calls the entry once. At most 100 texts fit. Slots
    // past the new count keep what an earlier call put there, and the reply block is not restored
    // between calls, so replaced pointers and old texts stay visible to the next check.
    void send(std::vector<const char*> texts)
    {
        command.count = static_cast<int32_t>(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            command.text[i] = const_cast<char*>(texts[i]);
        entry(&command, &reply);
    }

    Entry entry = nullptr;
    Block command;
    Block reply;
    char buffers[100][1024];
};

TEST_F(DriverTest, IsTheModuleThatTheDefaultSearchOrderFinds)
{
    HMODULE linked = GetModuleHandleA("CCD_Driver.dll");
    // The name has no extension, so LoadLibrary appends .dll itself. The call adds a reference,
    // which the FreeLibrary below gives back.
    HMODULE loaded = LoadLibraryA("CCD_Driver");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded, linked) << "the plug-in's LoadLibrary must reach the driver the test scripts";
    FreeLibrary(loaded);
}

TEST_F(DriverTest, EntryRemovesItsOwnArguments)
{
    command.count = 1;
    command.text[0] = const_cast<char*>("CCDStatus");
    EXPECT_EQ(callAndMeasureStack(entry, &command, &reply), 0);
    // A balanced stack alone would not show that the arguments arrived; the recorded command does.
    EXPECT_EQ(TD_CommandCount(), 1);
}

TEST_F(DriverTest, RecordsEveryTextExactly)
{
    char composed[1024];
    std::strcpy(composed, "Exposure  = 1500");
    command.text[4] = const_cast<char*>("beyond the count: never read");
    send({"InitExposure", "CCD# = 1", composed});
    // Slots 1 and 3 still hold the texts from send, so the second command differs from the first
    // by its null slot 2.
    command.text[1] = nullptr;
    command.count = 3;
    entry(&command, &reply);

    ASSERT_EQ(TD_CommandCount(), 2);
    EXPECT_EQ(TD_CommandSlotCount(0), 3);
    // Commands are numbered from 0 and slots from 1. A null answer can mean slot 0, a slot past
    // the count, a null slot or a missing command; TD_CommandSlotIsNull singles out the null slot.
    EXPECT_STREQ(TD_CommandText(0, 1), "InitExposure");
    EXPECT_STREQ(TD_CommandText(0, 2), "CCD# = 1");
    EXPECT_STREQ(TD_CommandText(0, 3), "Exposure  = 1500");
    EXPECT_EQ(TD_CommandText(0, 4), nullptr) << "past the count";
    EXPECT_EQ(TD_CommandText(0, 0), nullptr);
    EXPECT_EQ(TD_CommandSlotIsNull(0, 2), 0);
    EXPECT_EQ(TD_CommandSlotIsNull(1, 2), 1);
    EXPECT_EQ(TD_CommandText(1, 2), nullptr);
    EXPECT_EQ(TD_CommandText(2, 1), nullptr) << "no third command";

    // The recording is a copy: later changes to the plug-in's buffer do not reach it.
    std::strcpy(composed, "changed");
    EXPECT_STREQ(TD_CommandText(0, 3), "Exposure  = 1500");
}

TEST_F(DriverTest, RecordsNegativeAndOversizedCounts)
{
    // The count is recorded as received, but a negative one means that no slot is read, even
    // though slot 1 holds a text.
    command.count = -1;
    command.text[0] = const_cast<char*>("GetCCD_infos");
    entry(&command, &reply);
    EXPECT_EQ(TD_CommandSlotCount(0), -1);
    EXPECT_EQ(TD_CommandText(0, 1), nullptr);

    // Slot 1 keeps its text from above, so all 100 slots are now non-null and slot 100, which is
    // text[99], can be checked as the last one read.
    for (int i = 1; i < 100; ++i)
        command.text[i] = const_cast<char*>("P");
    command.count = 150;   // only the 100 slots that exist are read
    entry(&command, &reply);
    EXPECT_EQ(TD_CommandSlotCount(1), 150);
    EXPECT_STREQ(TD_CommandText(1, 100), "P");
    EXPECT_EQ(TD_CommandText(1, 101), nullptr);
}

TEST_F(DriverTest, UnscriptedCommandAnswersSuccessAlone)
{
    send({"GetDriverCCD_DLLinfos"});
    EXPECT_EQ(reply.count, 1);
    EXPECT_STREQ(reply.text[0], "SUCCES");
    EXPECT_EQ(reply.text[0], buffers[0]) << "written into the plug-in's buffer";
    EXPECT_EQ(buffers[1][0], '#') << "slot 2 untouched";
}

TEST_F(DriverTest, QueuedRepliesGoInOrderAndTheLastStays)
{
    const char* first[] = {"SUCCES", "READOUT_in_PROGRESS"};
    const char* second[] = {"SUCCES", "Idle"};
    TD_QueueTexts("CCDStatus", 2, first);
    TD_QueueTexts("CCDStatus", 2, second);
    const char* infos[] = {"FAILED"};
    TD_QueueTexts("GetCCD_infos", 1, infos);

    // Three polls meet two queued replies: the first two use them up in order and the third gets
    // the second one again. Replies are kept per command name, so the FAILED queued for another
    // command does not disturb the sequence.
    const char* seen[] = {"READOUT_in_PROGRESS", "Idle", "Idle"};
    for (const char* want : seen) {
        send({"CCDStatus", "CCD# = 1"});
        EXPECT_EQ(reply.count, 2);
        EXPECT_STREQ(reply.text[1], want);
    }
    send({"GetCCD_infos", "CCD# = 1"});
    EXPECT_STREQ(reply.text[0], "FAILED");
    send({"GetClockModes"});
    EXPECT_STREQ(reply.text[0], "SUCCES") << "a script for one command does not leak to another";
}

TEST_F(DriverTest, ScriptedCountsAndSlotPointers)
{
    static const std::string longText(2000, 'L');
    TdReply r{};
    r.count = 150;   // the count goes in as given, whatever was placed
    // Four slots are filled although the count says 150, which is why buffers[4] must still hold
    // its filler at the end.
    r.placed = 4;
    r.texts[0] = "SUCCES";
    r.texts[1] = "driver's own text";
    // With ownSlot set, the driver replaces the pointer in the reply block instead of copying into
    // the plug-in's buffer; a null text then yields a null pointer.
    r.ownSlot[1] = 1;
    r.texts[2] = nullptr;
    r.ownSlot[2] = 1;
    // This text goes through the normal copy: 2000 characters are cut to 1023 plus the terminator,
    // which fills the 1024-byte buffer exactly.
    r.texts[3] = longText.c_str();
    TD_QueueReply("GetCCD_infos", &r);
    send({"GetCCD_infos", "CCD# = 1"});

    EXPECT_EQ(reply.count, 150);
    EXPECT_STREQ(reply.text[0], "SUCCES");
    ASSERT_NE(reply.text[1], nullptr);
    EXPECT_NE(reply.text[1], buffers[1]) << "pointer replaced";
    EXPECT_STREQ(reply.text[1], "driver's own text");
    EXPECT_EQ(reply.text[2], nullptr);
    EXPECT_EQ(reply.text[3], buffers[3]);
    EXPECT_EQ(std::strlen(reply.text[3]), 1023u) << "a slot buffer holds 1023 characters";
    EXPECT_EQ(buffers[4][0], '#');

    for (int32_t count : {0, -3}) {
        TdReply c{};
        c.count = count;
        TD_QueueReply("CCDStatus", &c);
        send({"CCDStatus"});
        EXPECT_EQ(reply.count, count);
        // Empties the queue, so the reply with -3 is not lined up behind the one with 0.
        TD_Reset();
    }
}

TEST_F(DriverTest, NullTextWithoutOwnSlotLeavesTheBuffer)
{
    TdReply r{};
    r.count = 2;
    r.placed = 2;
    r.texts[0] = "SUCCES";
    // Without ownSlot, a null text means that the slot is skipped: the count still covers it, but
    // both the pointer and the old contents stay. With ownSlot it would have made the pointer
    // null.
    r.texts[1] = nullptr;
    TD_QueueReply("CCDStatus", &r);
    std::strcpy(buffers[1], "left from before");
    send({"CCDStatus"});
    EXPECT_EQ(reply.text[1], buffers[1]);
    EXPECT_STREQ(reply.text[1], "left from before");
}

TEST_F(DriverTest, SloppySlotsEndAtANoAccessPageOrHoldABadAddress)
{
    TdReply r{};
    r.count = 3;
    r.placed = 3;
    r.texts[0] = "SUCCES";
    // An unterminated text is placed so that its last byte is the last byte of a readable page.
    // Code that looks for the terminator runs into the no-access page at once instead of reading
    // on unnoticed.
    r.ownSlot[0] = TD_OWN_UNTERMINATED;
    r.texts[1] = "";
    r.ownSlot[1] = TD_OWN_UNTERMINATED;
    r.texts[2] = "ignored";
    r.ownSlot[2] = TD_OWN_BAD_ADDRESS;
    TD_QueueReply("CCDStatus", &r);
    send({"CCDStatus"});

    struct Case {
        int slot;
        size_t bytes;
        const char* text;
    };
    for (const Case& c : {Case{0, 6, "SUCCES"}, Case{1, 0, ""}}) {
        const char* p = reply.text[c.slot];
        ASSERT_NE(p, nullptr);
        // The length is given explicitly because there is no terminator to find. For the empty
        // text the pointer itself already stands on the no-access page, and a length of 0 reads
        // nothing from it.
        EXPECT_EQ(std::string(p, c.bytes), c.text) << "slot " << c.slot + 1;
        MEMORY_BASIC_INFORMATION after{};
        // VirtualQuery rounds the address down to its page, so the base equals p + c.bytes just
        // when the text ends on a page boundary. It also reports the protection without touching
        // the memory.
        ASSERT_NE(VirtualQuery(p + c.bytes, &after, sizeof after), 0u);
        EXPECT_EQ(after.BaseAddress, p + c.bytes) << "slot " << c.slot + 1 << ": the text ends where a page begins";
        EXPECT_EQ(after.Protect, static_cast<DWORD>(PAGE_NOACCESS)) << "slot " << c.slot + 1;
    }
    // The pointer is compared as a number; reading through it would fault.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(reply.text[2]), 0x10u);
}

// What the floating-point unit holds right after a call of the entry; the test's own settings
// and an empty x87 stack come back at once.
struct FpAfterCall {
    uint16_t controlWord;
    uint32_t mxcsr;
    int stackValues;
};

FpAfterCall callAndTakeFp(Entry entry, Block* command, Block* reply)
{
    uint16_t ownCw = 0, cw = 0;
    uint32_t ownMxcsr = 0, mxcsr = 0;
    // In 32-bit protected mode fnstenv stores 28 bytes, hence 14 words. The tag word is at byte
    // offset 8, which is environment[4].
    uint16_t environment[14] = {};
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(ownCw), "=m"(ownMxcsr));
    entry(command, reply);
    // The order matters. The control word is read before fnstenv, which masks the exceptions once
    // it has stored. fninit then empties the register stack but also loads a default control word,
    // so the test's own one goes back after it.
    asm volatile("fnstcw %0\n\tstmxcsr %1\n\tfnstenv %2\n\tfninit\n\tfldcw %3\n\tldmxcsr %4"
                 : "=m"(cw), "=m"(mxcsr), "=m"(environment)
                 : "m"(ownCw), "m"(ownMxcsr)
                 : "memory");
    // The tag word has two bits for each register, and 3 means empty. Three ordinary values left
    // on the stack give 0x03FF: five registers tagged 3 and three tagged 0, so the count is 3.
    int inUse = 0;
    for (int r = 0; r < 8; ++r)
        inUse += ((environment[4] >> (2 * r)) & 3) != 3;
    return {cw, mxcsr, inUse};
}

TEST_F(DriverTest, FpLeftoversAfterEveryCallUntilReset)
{
    command.count = 1;
    command.text[0] = const_cast<char*>("CCDStatus");
    const FpAfterCall tidy = callAndTakeFp(entry, &command, &reply);
    EXPECT_EQ(tidy.stackValues, 0);

    // Bit 6 of the x87 control word reads back as 1, so 0x1332 returns as 0x1372.
    const TdFpLeftovers sloppy{1, 0x0000, 1, 0x1332, 3};
    TD_SetFpLeftovers(&sloppy);
    // callAndTakeFp restores the test's settings after each call, so the second round shows that
    // the driver leaves its leftovers again and not that the first ones lingered.
    for (int call = 0; call < 2; ++call) {
        const FpAfterCall left = callAndTakeFp(entry, &command, &reply);
        EXPECT_EQ(left.controlWord, 0x1372) << "call " << call << ": 0x1332 as the processor reads it back";
        EXPECT_EQ(left.mxcsr, 0u) << "call " << call;
        EXPECT_EQ(left.stackValues, 3) << "call " << call;
    }
    // With the switches at 0, the control word and MXCSR must match the tidy call, while 8 values
    // fill the whole x87 stack.
    const TdFpLeftovers full{0, 0, 0, 0, 8};
    TD_SetFpLeftovers(&full);
    const FpAfterCall stackOnly = callAndTakeFp(entry, &command, &reply);
    EXPECT_EQ(stackOnly.stackValues, 8);
    EXPECT_EQ(stackOnly.controlWord, tidy.controlWord);
    EXPECT_EQ(stackOnly.mxcsr, tidy.mxcsr);

    TD_Reset();
    const FpAfterCall again = callAndTakeFp(entry, &command, &reply);
    EXPECT_EQ(again.controlWord, tidy.controlWord);
    EXPECT_EQ(again.mxcsr, tidy.mxcsr);
    EXPECT_EQ(again.stackValues, 0);
}

struct HookLog {
    std::vector<std::string> names;
    // Stays at -1 if the hook does not run, which no real command count can equal.
    int32_t commandsSeen = -1;
};

// Queues its reply under the name it was called with, so it scripts the very command that is being
// answered.
void __cdecl scriptFromHook(const char* command, void* context)
{
    auto* log = static_cast<HookLog*>(context);
    log->names.push_back(command);
    log->commandsSeen = TD_CommandCount();
    const char* texts[] = {"SUCCES", "from the hook"};
    TD_QueueTexts(command, 2, texts);
}

TEST_F(DriverTest, HookRunsAfterRecordingAndBeforeTheReply)
{
    HookLog log;
    // Nothing is queued beforehand. Without the hook the answer would be SUCCES alone, so the
    // second text can come from nowhere else.
    TD_SetHook(scriptFromHook, &log);
    send({"AbortExposure", "CCD# = 1"});
    ASSERT_EQ(log.names.size(), 1u);
    EXPECT_EQ(log.names[0], "AbortExposure");
    EXPECT_EQ(log.commandsSeen, 1) << "the command is recorded before the hook runs";
    EXPECT_STREQ(reply.text[1], "from the hook") << "a reply queued by the hook is used";
}

// A host's timer: its procedure runs where the thread's messages are dispatched, and calls the
// driver from there.
struct TimerCall {
    std::vector<std::string>* seen = nullptr;   // the commands the driver had received, in order
    std::vector<std::string> ranAfter;          // what it had received when the timer ran
    std::function<void()> call;
};
TimerCall* gTimerCall = nullptr;

void CALLBACK timerProcedure(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    if (gTimerCall == nullptr || !gTimerCall->call)
        return;
    gTimerCall->ranAfter = *gTimerCall->seen;
    std::function<void()> call = std::move(gTimerCall->call);
    call();
}

void __cdecl noteCommand(const char* command, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(command);
}

TEST_F(DriverTest, AMessageLoopRunsInsideTheChosenCallOnce)
{
    std::vector<std::string> seen;
    TD_SetHook(noteCommand, &seen);
    const char* outer[] = {"SUCCES", "the outer call's own"};
    TD_QueueTexts("CCDStatus", 2, outer);
    const char* nested[] = {"SUCCES", "the nested call's"};
    TD_QueueTexts("AbortExposure", 2, nested);

    TimerCall timer{&seen, {}, [&] { send({"AbortExposure", "CCD# = 1"}); }};
    gTimerCall = &timer;
    ASSERT_NE(SetTimer(nullptr, 0, 10, timerProcedure), 0u);
    TD_PumpMessagesIn("CCDStatus", 1, 300);
    // Skipped, another command, the chosen one, and one after it: the loop runs in the third
    // call alone, and the timer's command reaches the driver before that call's reply.
    const char* const sequence[] = {"CCDStatus", "StartReadoutCCD", "CCDStatus", "CCDStatus"};
    for (const char* name : sequence) {
        if (std::string(name) == "StartReadoutCCD")
            Sleep(50);   // the timer is due long before the loop
        send({name, "CCD# = 1"});
    }
    gTimerCall = nullptr;
    EXPECT_EQ(timer.ranAfter, (std::vector<std::string>{"CCDStatus", "StartReadoutCCD", "CCDStatus"}))
        << "the timer ran in the loop of the second CCDStatus";
    ASSERT_EQ(TD_CommandCount(), 5);
    EXPECT_STREQ(TD_CommandText(3, 1), "AbortExposure") << "the nested command came inside the third call";
    EXPECT_STREQ(TD_CommandText(4, 1), "CCDStatus");
    EXPECT_STREQ(reply.text[1], "the outer call's own") << "the reply is written after the loop";
}

TEST_F(DriverTest, ImageIsWrittenInPartsAtReadoutAndLaterPolls)
{
    std::vector<uint16_t> samples(10);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(0x0100 + i);
    // The last argument is the number of parts, not their size. Ten samples in three parts go out
    // as 3 with the readout command, 3 more at the next poll and the remaining 4 at the one after,
    // so the final poll has nothing to add.
    TD_SetImage(samples.data(), 10, 3);

    std::vector<uint16_t> target(12, 0xEEEE);   // one guard sample after the image
    // The address travels as a signed decimal number, so one at or above 0x80000000 is sent as a
    // negative value. The driver keeps writing there on later polls, so target must not be resized
    // meanwhile.
    const int32_t address = static_cast<int32_t>(reinterpret_cast<uintptr_t>(target.data()));
    const std::string addressText = "ImageAddress = " + std::to_string(address);

    send({"CCDStatus", "CCD# = 1"});
    EXPECT_EQ(TD_SamplesWritten(), 0) << "nothing before the readout starts";

    send({"StartReadoutCCD", "CCD# = 1", addressText.c_str()});
    EXPECT_EQ(TD_LastImageAddress(), address);
    EXPECT_EQ(TD_SamplesWritten(), 3);
    EXPECT_EQ(target[2], 0x0102);
    EXPECT_EQ(target[3], 0xEEEE) << "only the first part at the command";

    send({"CCDStatus", "CCD# = 1"});
    EXPECT_EQ(TD_SamplesWritten(), 6);
    send({"CCDStatus", "CCD# = 1"});
    send({"CCDStatus", "CCD# = 1"});
    EXPECT_EQ(TD_SamplesWritten(), 10);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(target[i], samples[i]) << "sample " << i;
    EXPECT_EQ(target[10], 0xEEEE) << "nothing past the image";
}

TEST_F(DriverTest, NullAddressOrNoImageWritesNothing)
{
    const uint16_t samples[] = {1, 2, 3};
    TD_SetImage(samples, 3, 1);
    send({"StartReadoutCCD", "CCD# = 1", "ImageAddress = 0"});
    EXPECT_EQ(TD_LastImageAddress(), 0);
    EXPECT_EQ(TD_SamplesWritten(), 0);

    // Drops the image, so the second half has a usable address but nothing to write, the reverse
    // of the first half.
    TD_Reset();
    uint16_t target[3] = {7, 7, 7};
    const std::string addressText =
        "ImageAddress = " + std::to_string(static_cast<int32_t>(reinterpret_cast<uintptr_t>(target)));
    send({"StartReadoutCCD", "CCD# = 1", addressText.c_str()});
    EXPECT_EQ(TD_SamplesWritten(), 0);
    EXPECT_EQ(target[0], 7);
}

TEST_F(DriverTest, AWriteBeyondTheBufferIsRefusedLoudly)
{
    // One committed page followed by one reserved only: what lies past a page-sized buffer.
    auto* page = static_cast<uint16_t*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(VirtualAlloc(page, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    const std::string addressText =
        "ImageAddress = " + std::to_string(static_cast<int32_t>(reinterpret_cast<uintptr_t>(page)));
    struct Case {
        const char* name;
        int32_t samples;
        bool fits;
    };
    const Case cases[] = {
        {"exactly the page", 2048, true},
        {"one sample more", 2049, false},
        {"a frame many times the page", 768 * 512, false},
    };
    for (const Case& c : cases) {
        // The first case overwrites the page, so the guard value is restored for each case.
        std::fill(page, page + 2048, 0xEEEE);
        const std::vector<uint16_t> samples(static_cast<size_t>(c.samples), 0x1234);
        TD_SetImage(samples.data(), c.samples, 1);
        // The count of refusals survives a reset, so each case compares the difference and not the
        // total.
        const int32_t refusedBefore = TD_RefusedWrites();
        send({"StartReadoutCCD", "CCD# = 1", addressText.c_str()});
        EXPECT_EQ(TD_RefusedWrites() - refusedBefore, c.fits ? 0 : 1) << c.name;
        // The second case expects 0 right after the first wrote 2048, without a reset between
        // them, so the number covers the current image and is not a running total.
        EXPECT_EQ(TD_SamplesWritten(), c.fits ? c.samples : 0) << c.name;
        // An unchanged first sample shows that an oversized image is refused as a whole, not cut
        // off at the end of the page.
        EXPECT_EQ(page[0], c.fits ? 0x1234 : 0xEEEE) << c.name << ": a refused write writes nothing";
    }
    TD_Reset();
    EXPECT_GT(TD_RefusedWrites(), 0) << "a reset keeps the count, for the tests that compare it";
    // MEM_RELEASE needs the base address of the reservation and a size of 0, and frees both pages
    // together.
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST_F(DriverTest, ResetForgetsScriptsAndRecording)
{
    const char* failed[] = {"FAILED"};
    TD_QueueTexts("OPEN_Driver", 1, failed);
    send({"OPEN_Driver"});
    // The last queued reply normally stays in force, so without this reset the second OPEN_Driver
    // would be answered FAILED again.
    TD_Reset();
    EXPECT_EQ(TD_CommandCount(), 0);
    send({"OPEN_Driver"});
    EXPECT_STREQ(reply.text[0], "SUCCES");
}

} // namespace
}   // namespace orvantelle
