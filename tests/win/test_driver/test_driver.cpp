// The scriptable CCD_Driver.dll: records every command block exactly and answers from the
// replies the test queued. It keeps its own copy of the block layout, so that a fault in the
// plug-in's layout shows up here instead of being shared by both sides.
#include "test_driver_api.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/scripted_replies.h"

namespace orvantelle {

namespace {

constexpr int kSlots = 100;
constexpr size_t kSlotTextMax = 1023;   // a plug-in slot buffer holds 1024 bytes
constexpr size_t kReadLimit = 1024;     // never read further into a slot than its buffer

struct Block {
    int32_t count;
    char* text[kSlots];
};
static_assert(sizeof(Block) == 101 * 4, "a block is 101 consecutive 32-bit slots");

struct RecordedCommand {
    int32_t count = 0;
    std::vector<std::string> texts;   // slots 1..min(count, 100)
    std::vector<bool> isNull;
};

struct StoredReply {
    int32_t count = 0;
    int32_t placed = 0;
    std::vector<std::string> texts;
    std::vector<bool> textIsNull;
    std::vector<bool> ownSlot;
    std::vector<char*> ownPointer;   // what an own slot points at
};

struct Image {
    std::vector<uint16_t> samples;
    int32_t parts = 1;
};

struct DriverState {
    // Replies are never freed, not even by TD_Reset: the plug-in may still hold pointers to the
    // texts of an own-slot reply after the test has moved on.
    std::deque<std::unique_ptr<StoredReply>> allReplies;
    ScriptedReplies<const StoredReply*> queues;
    std::deque<RecordedCommand> commands;   // a deque keeps the texts' addresses stable
    Image image;
    bool hasImage = false;
    int32_t imageAddress = 0;
    int32_t partsWritten = 0;
    int32_t samplesWritten = 0;
    TdHook hook = nullptr;
    void* hookContext = nullptr;
    TdFpLeftovers fpLeftovers{};
    // The message loop of TD_PumpMessagesIn: inside which call, after how many more of the
    // command, for how long. An empty command: none.
    std::string loopCommand;
    int32_t loopSkip = 0;
    int32_t loopMs = 0;
    int32_t refusedWrites = 0;   // never reset: a test compares it before and after
};

DriverState& driver()
{
    static DriverState d;
    return d;
}

const StoredReply& defaultReply()
{
    static const StoredReply success = [] {
        StoredReply r;
        r.count = 1;
        r.placed = 1;
        r.texts = {"SUCCES"};
        r.textIsNull = {false};
        r.ownSlot = {false};
        return r;
    }();
    return success;
}

std::string readSlot(const char* p)
{
    return std::string(p, strnlen(p, kReadLimit));
}

void record(const Block* command)
{
    RecordedCommand r;
    r.count = command->count;
    const int n = std::clamp<int32_t>(command->count, 0, kSlots);
    for (int i = 0; i < n; ++i) {
        const char* p = command->text[i];
        r.isNull.push_back(p == nullptr);
        r.texts.push_back(p != nullptr ? readSlot(p) : std::string());
    }
    driver().commands.push_back(std::move(r));
}

const StoredReply& nextReply(const std::string& name)
{
    const std::optional<const StoredReply*> queued = driver().queues.next(name);
    return queued ? **queued : defaultReply();
}

void writeReply(Block* reply, const StoredReply& r)
{
    reply->count = r.count;
    const int placed = std::clamp<int32_t>(r.placed, 0, kSlots);
    for (int i = 0; i < placed; ++i) {
        if (r.ownSlot[i]) {
            reply->text[i] = r.ownPointer[i];
            continue;
        }
        // A null text without ownSlot leaves the slot as the plug-in gave it.
        if (r.textIsNull[i] || reply->text[i] == nullptr)
            continue;
        const size_t n = std::min(r.texts[i].size(), kSlotTextMax);
        std::memcpy(reply->text[i], r.texts[i].data(), n);
        reply->text[i][n] = '\0';
    }
}

// "ImageAddress = <decimal>" anywhere in the command, as the signed 32-bit number it carries.
int32_t parseImageAddress(const RecordedCommand& c)
{
    for (const std::string& t : c.texts) {
        const size_t key = t.find("ImageAddress");
        if (key == std::string::npos)
            continue;
        const size_t equals = t.find('=', key);
        if (equals == std::string::npos)
            return 0;
        return static_cast<int32_t>(std::strtoll(t.c_str() + equals + 1, nullptr, 10));
    }
    return 0;
}

// Whether every byte of [begin, begin + bytes) is committed and writable: the guard that a
// plug-in's buffer holds the whole frame, checked before each write instead of found by a fault.
bool writable(const void* begin, size_t bytes)
{
    constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const char* at = static_cast<const char*>(begin);
    const char* const end = at + bytes;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(at, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT
            || (info.Protect & kWritable) == 0 || (info.Protect & PAGE_GUARD) != 0)
            return false;
        at = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

// Writes part `part` of the image to the address the last "StartReadoutCCD" carried.
void writeImagePart(int32_t part)
{
    DriverState& d = driver();
    if (!d.hasImage || d.imageAddress == 0 || part >= d.image.parts)
        return;
    const int64_t total = static_cast<int64_t>(d.image.samples.size());
    const int64_t begin = total * part / d.image.parts;
    const int64_t end = total * (part + 1) / d.image.parts;
    auto* target = reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(d.imageAddress)));
    const size_t bytes = static_cast<size_t>(end - begin) * 2;
    if (!writable(target + begin, bytes)) {
        // Loudly, and without the write: the test sees the count and the message, not a fault.
        std::fprintf(stderr,
                     "test driver: the buffer at 0x%08lX cannot hold samples %lld to %lld of the frame: "
                     "the write is refused\n",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)), static_cast<long long>(begin),
                     static_cast<long long>(end - 1));
        ++d.refusedWrites;
        return;
    }
    std::memcpy(target + begin, d.image.samples.data() + begin, bytes);
    d.samplesWritten += static_cast<int32_t>(end - begin);
    d.partsWritten = part + 1;
}

// The calling thread's messages dispatched for `ms` milliseconds, as a driver that shows a
// message box or waits on the network in its own loop does. A quit is left for the host.
void runMessageLoop(int32_t ms)
{
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// True once, in the call that TD_PumpMessagesIn chose; disarms itself first, so that the calls
// the loop's handlers nest into the driver run no loop of their own.
bool loopDueIn(const std::string& name)
{
    DriverState& d = driver();
    if (d.loopCommand.empty() || name != d.loopCommand)
        return false;
    if (d.loopSkip > 0) {
        --d.loopSkip;
        return false;
    }
    d.loopCommand.clear();
    return true;
}

// The text's bytes, no terminator, ending where a no-access page begins. Never released, like
// the replies themselves.
char* beforeNoAccessPage(const std::string& text)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    const size_t pages = (text.size() + page - 1) / page + 1;
    auto* base = static_cast<char*>(VirtualAlloc(nullptr, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base == nullptr)
        return nullptr;
    char* const fence = base + (pages - 1) * page;
    DWORD old = 0;
    VirtualProtect(fence, page, PAGE_NOACCESS, &old);
    std::memcpy(fence - text.size(), text.data(), text.size());
    return fence - text.size();
}

char* ownPointerFor(const StoredReply& r, int i, uint8_t kind)
{
    switch (kind) {
    case TD_OWN_UNTERMINATED:
        return beforeNoAccessPage(r.texts[i]);
    case TD_OWN_BAD_ADDRESS:
        return reinterpret_cast<char*>(static_cast<uintptr_t>(0x10));
    default:
        return r.textIsNull[i] ? nullptr : const_cast<char*>(r.texts[i].c_str());
    }
}

StoredReply* storeReply(const TdReply& in)
{
    auto r = std::make_unique<StoredReply>();
    r->count = in.count;
    r->placed = std::clamp<int32_t>(in.placed, 0, TD_MAX_STRINGS);
    for (int i = 0; i < r->placed; ++i) {
        r->textIsNull.push_back(in.texts[i] == nullptr);
        r->texts.push_back(in.texts[i] != nullptr ? std::string(in.texts[i]) : std::string());
        r->ownSlot.push_back(in.ownSlot[i] != 0);
    }
    // Once the texts no longer move.
    for (int i = 0; i < r->placed; ++i)
        r->ownPointer.push_back(in.ownSlot[i] != 0 ? ownPointerFor(*r, i, in.ownSlot[i]) : nullptr);
    StoredReply* raw = r.get();
    driver().allReplies.push_back(std::move(r));
    return raw;
}

// The last thing a call does: no floating-point arithmetic may follow these in the driver.
void leaveFpLeftovers(const TdFpLeftovers& left)
{
    for (int32_t i = 0; i < std::clamp<int32_t>(left.stackValues, 0, 8); ++i)
        asm volatile("fld1");
    if (left.setControlWord != 0)
        asm volatile("fldcw %0" : : "m"(left.controlWord));
    if (left.setMxcsr != 0)
        asm volatile("ldmxcsr %0" : : "m"(left.mxcsr));
}

} // namespace

}   // namespace orvantelle
using namespace orvantelle;

extern "C" void __stdcall AskForExecuteCCDCommand(Block* command, Block* reply)
{
    if (command == nullptr)
        return;
    record(command);
    DriverState& d = driver();
    // Taken before the hook runs: a hook may reset the recording.
    const RecordedCommand& recorded = d.commands.back();
    const std::string name = !recorded.texts.empty() ? recorded.texts[0] : std::string();
    const int32_t address = parseImageAddress(recorded);

    if (d.hook != nullptr)
        d.hook(name.c_str(), d.hookContext);

    if (name == "StartReadoutCCD") {
        d.imageAddress = address;
        d.samplesWritten = 0;
        d.partsWritten = 0;
        writeImagePart(0);
    } else if (name == "CCDStatus" && d.partsWritten > 0) {
        writeImagePart(d.partsWritten);
    }
    // Once the call has done its own work and before it answers: what the handlers send the
    // driver from the loop comes between this call's start and its reply.
    if (loopDueIn(name))
        runMessageLoop(d.loopMs);

    if (reply != nullptr)
        writeReply(reply, nextReply(name));
    // Last: only the release of this call's own texts follows, which is integer work.
    leaveFpLeftovers(d.fpLeftovers);
}

extern "C" {

TD_API void __cdecl TD_Reset(void)
{
    DriverState& d = driver();
    d.queues.clear();
    d.commands.clear();
    d.image = Image{};
    d.hasImage = false;
    d.imageAddress = 0;
    d.partsWritten = 0;
    d.samplesWritten = 0;
    d.hook = nullptr;
    d.hookContext = nullptr;
    d.fpLeftovers = TdFpLeftovers{};
    d.loopCommand.clear();
}

TD_API void __cdecl TD_QueueReply(const char* command, const TdReply* reply)
{
    if (command == nullptr || reply == nullptr)
        return;
    driver().queues.queue(command, storeReply(*reply));
}

TD_API void __cdecl TD_QueueTexts(const char* command, int32_t textCount, const char* const* texts)
{
    if (command == nullptr)
        return;
    TdReply r{};
    r.count = textCount;
    r.placed = std::clamp<int32_t>(textCount, 0, TD_MAX_STRINGS);
    for (int i = 0; i < r.placed; ++i)
        r.texts[i] = texts != nullptr ? texts[i] : nullptr;
    TD_QueueReply(command, &r);
}

TD_API int32_t __cdecl TD_CommandCount(void)
{
    return static_cast<int32_t>(driver().commands.size());
}

TD_API int32_t __cdecl TD_CommandSlotCount(int32_t command)
{
    const auto& c = driver().commands;
    if (command < 0 || command >= static_cast<int32_t>(c.size()))
        return 0;
    return c[command].count;
}

TD_API const char* __cdecl TD_CommandText(int32_t command, int32_t slot)
{
    const auto& c = driver().commands;
    if (command < 0 || command >= static_cast<int32_t>(c.size()))
        return nullptr;
    const RecordedCommand& r = c[command];
    if (slot < 1 || slot > static_cast<int32_t>(r.texts.size()) || r.isNull[slot - 1])
        return nullptr;
    return r.texts[slot - 1].c_str();
}

TD_API int32_t __cdecl TD_CommandSlotIsNull(int32_t command, int32_t slot)
{
    const auto& c = driver().commands;
    if (command < 0 || command >= static_cast<int32_t>(c.size()))
        return 0;
    const RecordedCommand& r = c[command];
    if (slot < 1 || slot > static_cast<int32_t>(r.texts.size()))
        return 0;
    return r.isNull[slot - 1] ? 1 : 0;
}

TD_API void __cdecl TD_SetImage(const uint16_t* samples, int32_t sampleCount, int32_t parts)
{
    DriverState& d = driver();
    d.image = Image{};
    d.hasImage = samples != nullptr && sampleCount > 0;
    if (d.hasImage)
        d.image.samples.assign(samples, samples + sampleCount);
    d.image.parts = std::max<int32_t>(parts, 1);
}

TD_API int32_t __cdecl TD_LastImageAddress(void)
{
    return driver().imageAddress;
}

TD_API int32_t __cdecl TD_SamplesWritten(void)
{
    return driver().samplesWritten;
}

TD_API int32_t __cdecl TD_RefusedWrites(void) { return driver().refusedWrites; }

TD_API void __cdecl TD_PumpMessagesIn(const char* command, int32_t skip, int32_t milliseconds)
{
    DriverState& d = driver();
    d.loopCommand = command != nullptr ? command : "";
    d.loopSkip = std::max(skip, 0);
    d.loopMs = std::max(milliseconds, 0);
}

TD_API void __cdecl TD_SetHook(TdHook hook, void* context)
{
    driver().hook = hook;
    driver().hookContext = context;
}

TD_API void __cdecl TD_SetFpLeftovers(const TdFpLeftovers* leftovers)
{
    driver().fpLeftovers = leftovers != nullptr ? *leftovers : TdFpLeftovers{};
}

} // extern "C"
