#include "driver_link/exchange.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/fp_guard.h"
#include "driver_link/driver_call.h"
#include "driver_link/readable_memory.h"
#include "interface/driver_protocol.h"
#include "trace/trace_format.h"
#include "trace/trace_log.h"

namespace orvantelle {

struct BlockStorage {
    DriverBlock command;
    DriverBlock reply;
    char commandBuffers[kMaxBlockStrings][kBlockTextSize];
    char replyBuffers[kMaxBlockStrings][kBlockTextSize];
};

namespace {
// One pair for the whole load: a reconnection reuses it instead of losing 200 KB a time. Held
// here rather than only in the state, so that the pair stays reachable (and is never made twice)
// whatever becomes of the state that asked first.
BlockStorage* gLoadBlocks = nullptr;
}

bool AllocateBlocks(PluginState& s)
{
    if (gLoadBlocks == nullptr) {
        BlockStorage* storage = new (std::nothrow) BlockStorage;
        if (storage == nullptr)
            return false;
        for (int i = 0; i < kMaxBlockStrings; ++i) {
            storage->command.text[i] = storage->commandBuffers[i];
            storage->reply.text[i] = storage->replyBuffers[i];
            storage->replyBuffers[i][0] = '\0';   // a reply read before any exchange is empty
        }
        storage->command.count = 0;
        storage->reply.count = 0;
        gLoadBlocks = storage;   // kept until the library is freed (releaseBlocks)
    }
    s.blockStorage = gLoadBlocks;
    s.CommandBlock = &gLoadBlocks->command;
    s.ReplyBlock = &gLoadBlocks->reply;
    return true;
}

void releaseBlocks(PluginState& s) noexcept
{
    // The driver module outlives the plug-in, but it touches the blocks only inside its call,
    // and no call can be under way while the library is being freed: nothing reaches them after
    // this. Readout buffers that a driver may still be writing into are not blocks: they stay.
    delete gLoadBlocks;
    gLoadBlocks = nullptr;
    s.blockStorage = nullptr;
    s.CommandBlock = nullptr;
    s.ReplyBlock = nullptr;
}

bool exchangeReady(const PluginState& s)
{
    return s.DriverEntry != nullptr && s.CommandBlock != nullptr && s.ReplyBlock != nullptr
        && s.blockStorage != nullptr;
}

bool sessionReady(const PluginState& s) { return s.connected && exchangeReady(s); }

namespace {
// The settings bits of the x87 control word and of MXCSR: the exception flags that the
// driver's arithmetic raised are no leftover worth a line.
constexpr uint16_t kX87ControlBits = 0x1F3F;
constexpr uint32_t kMxcsrControlBits = 0xFFC0;

// The driver is a closed library built with whatever compiler and settings its maker chose: the
// plug-in's own arithmetic goes on under its own settings and with an empty x87 stack, whatever
// the driver left. No floating-point instruction may come between the driver's return and this.
void restorePluginFpAfterDriver(const PluginState& s)
{
    const FpSettings left = currentFpSettings();
    const int valuesLeft = x87ValuesInUse();
    resetFpEnvironment(kPluginFpSettings);
    const bool changed = (left.x87ControlWord & kX87ControlBits) != (kPluginFpSettings.x87ControlWord & kX87ControlBits)
        || (left.mxcsr & kMxcsrControlBits) != (kPluginFpSettings.mxcsr & kMxcsrControlBits) || valuesLeft != 0;
    if (changed)
        traceText(s,
                  "CCD_Driver left x87 control word " + hexText(left.x87ControlWord) + ", MXCSR " + hexText(left.mxcsr)
                      + " and " + std::to_string(valuesLeft)
                      + " values on the x87 stack: the plug-in's own settings are back");
}

// A fault inside the driver's call counts as the driver's refusal: every conversation already
// knows what to do with "FAILED" (it is a refusal to ReplyFailed and no "SUCCES" to a poll), so
// none needs a path of its own. The reply is made in the plug-in's own buffers, every slot given
// back and emptied, since the driver may have pointed slots elsewhere or written part of an
// answer before it faulted: "FAILED" and a count of 1, nothing else to read.
void replaceWithFailedReply(PluginState& s)
{
    BlockStorage& storage = *s.blockStorage;
    DriverBlock& reply = *s.ReplyBlock;
    for (int i = 0; i < kMaxBlockStrings; ++i) {
        reply.text[i] = storage.replyBuffers[i];
        storage.replyBuffers[i][0] = '\0';
    }
    std::memcpy(storage.replyBuffers[0], protocol::kFailed, sizeof protocol::kFailed);
    reply.count = 1;
}

// What the exceptions that a driver is likeliest to meet are, for the reader of a trace.
struct ExceptionName {
    uint32_t code;
    const char* name;
};
constexpr ExceptionName kExceptionNames[] = {
    {0xC0000005, "access violation"},
    {0xE06D7363, "C++ exception of the driver's own run-time"},
    {0xC0000094, "integer division by zero"},
    {0xC0000095, "integer overflow"},
    {0xC000008E, "x87 division by zero"},
    {0xC0000090, "x87 invalid operation"},
    {0xC0000091, "x87 overflow"},
    {0xC0000092, "x87 stack check"},
    {0xC00002B4, "SSE floating-point fault"},
    {0xC00002B5, "SSE floating-point trap"},
    {0xC00000FD, "stack overflow"},
    {0xC000001D, "illegal instruction"},
    {0x80000003, "breakpoint"},
};
}

std::string driverFaultLine(const char* command, uint32_t exceptionCode)
{
    std::string line = std::string(protocol::kDriverFaultLine) + command + ": exception " + hexText(exceptionCode);
    for (const ExceptionName& e : kExceptionNames)
        if (e.code == exceptionCode)
            line += std::string(" (") + e.name + ")";
    return line + ", taken as FAILED";
}

ExchangeEnd exchangeCommand(PluginState& s, const CommandText& command)
{
    if (!exchangeReady(s))
        return ExchangeEnd::NotMade;
    BlockStorage& storage = *s.blockStorage;
    DriverBlock& block = *s.CommandBlock;
    const size_t params = std::min(command.params.size(), static_cast<size_t>(kMaxBlockStrings - 1));
    block.count = static_cast<int32_t>(1 + params);
    // The driver only reads the command block, so constant texts can be pointed at directly.
    block.text[0] = const_cast<char*>(command.name);
    for (size_t i = 0; i < params; ++i) {
        const CommandParam& p = command.params[i];
        if (p.fixed != nullptr) {
            block.text[i + 1] = const_cast<char*>(p.fixed);
        } else {
            char* buffer = storage.commandBuffers[i + 1];
            const size_t n = std::min(p.composed.size(), static_cast<size_t>(kBlockTextSize - 1));
            std::memcpy(buffer, p.composed.data(), n);
            buffer[n] = '\0';
            block.text[i + 1] = buffer;
        }
    }
    // A driver may have left its own texts in reply slots: give it the plug-in's buffers again,
    // so that it never writes through a pointer of its previous answer. Emptied too, so that a
    // slot this answer does not fill (the camera state of a short "CCDStatus" reply, say) reads
    // as empty and not as a text of an earlier exchange.
    DriverBlock& reply = *s.ReplyBlock;
    for (int i = 0; i < kMaxBlockStrings; ++i) {
        reply.text[i] = storage.replyBuffers[i];
        storage.replyBuffers[i][0] = '\0';
    }
    reply.count = 0;
    const DriverCallOutcome call = callDriverEntry(s.DriverEntry, s.CommandBlock, s.ReplyBlock);
    if (!call.faulted) {
        restorePluginFpAfterDriver(s);
        return ExchangeEnd::Answered;
    }
    // Whatever the unit held when the fault struck (an x87 exception still pending, a stack
    // half full) is the fault's, not settings the driver chose to leave: no note of it, just
    // the plug-in's own again before anything else runs.
    resetFpEnvironment(kPluginFpSettings);
    replaceWithFailedReply(s);
    traceText(s, driverFaultLine(command.name, call.exceptionCode));
    return ExchangeEnd::Faulted;
}

bool ExecuteCommand(PluginState& s, const CommandText& command)
{
    return exchangeCommand(s, command) != ExchangeEnd::NotMade;
}

int32_t replyCount(const PluginState& s)
{
    return s.ReplyBlock != nullptr ? s.ReplyBlock->count : 0;
}

int32_t scannedReplyCount(const PluginState& s)
{
    // Counts above 100 are read as 100: nothing past slot 100 is ever read.
    return std::clamp<int32_t>(replyCount(s), 0, kMaxBlockStrings);
}

ReplyRead readReplyText(const PluginState& s, int32_t i)
{
    if (s.ReplyBlock == nullptr || i < 1 || i > kMaxBlockStrings)
        return {};
    const char* text = s.ReplyBlock->text[i - 1];
    ReplyRead read;
    if (text == nullptr)
        return read;
    // One of the plug-in's own buffers is read to its end at most; a text of the driver's own
    // is read only as far as the process can read it, and never past the limit.
    const bool ownBuffer = s.blockStorage != nullptr && text == s.blockStorage->replyBuffers[i - 1];
    const size_t limit = ownBuffer ? static_cast<size_t>(kBlockTextSize) : kDriverTextLimit;
    const size_t readable = ownBuffer ? limit : readableBytes(text, limit);
    const void* zero = std::memchr(text, '\0', readable);
    if (zero != nullptr) {
        read.text = std::string_view(text, static_cast<size_t>(static_cast<const char*>(zero) - text));
        return read;
    }
    read.text = std::string_view(text, readable);
    read.end = readable == limit ? TextEnd::Limit : readable == 0 ? TextEnd::Unreadable : TextEnd::ReadableEnd;
    return read;
}

std::string_view replyText(const PluginState& s, int32_t i) { return readReplyText(s, i).text; }

bool ReplyFailed(const PluginState& s) { return replyText(s, 1) == protocol::kFailed; }

bool ReplySucceeded(const PluginState& s) { return replyText(s, 1) == protocol::kSucceeded; }

bool replyAccepted(PluginState& s, const CommandText& command)
{
    if (ReplyFailed(s))
        return false;
    if (command.changesCourse)
        ++s.courseChanges;
    return true;
}

Conversed converse(PluginState& s, const CommandText& command, ConverseLines lines)
{
    traceSend(s, command);
    Conversed result;
    result.end = exchangeCommand(s, command);
    if (result.end == ExchangeEnd::NotMade)
        return result;
    if (lines.count)
        traceCount(s);
    result.accepted = command.onlySuccessAccepts ? ReplySucceeded(s) : replyAccepted(s, command);
    if (!result.accepted) {
        if (command.refusalLine != nullptr)
            traceText(s, command.refusalLine);
    } else if (lines.replies) {
        traceReplyLines(s);
    }
    return result;
}

void traceText(const PluginState& s, std::string_view text) { traceIf(s.settings.Debug, text); }

void traceSend(const PluginState& s, const CommandText& command)
{
    if (s.settings.Debug)
        TraceLine(std::string(protocol::kSendLine) + command.name);
}

void traceCount(const PluginState& s)
{
    if (s.settings.Debug)
        TraceLine(std::string(protocol::kCountLine) + std::to_string(replyCount(s)));
}

void traceReplyLine(const PluginState& s, int32_t index)
{
    if (!s.settings.Debug)
        return;
    const ReplyRead read = readReplyText(s, index + 1);
    const std::string name = std::string(protocol::kReplyLine) + std::to_string(index);
    TraceLine(name + std::string(protocol::kReplyLineInfix) + std::string(read.text));
    switch (read.end) {
    case TextEnd::Terminator:
        break;
    case TextEnd::Unreadable:
        TraceLine(name + " points at memory that cannot be read ("
                  + hexText(reinterpret_cast<uintptr_t>(read.text.data())) + "): read as empty");
        break;
    case TextEnd::ReadableEnd:
        TraceLine(name + " has no terminator before memory that cannot be read: read as its "
                  + std::to_string(read.text.size()) + " characters");
        break;
    case TextEnd::Limit:
        TraceLine(name + " has no terminator within " + std::to_string(read.text.size())
                  + " characters: read as its first " + std::to_string(read.text.size()));
        break;
    }
}

void traceReplyLines(const PluginState& s)
{
    if (!s.settings.Debug)
        return;
    const int32_t n = scannedReplyCount(s);
    for (int32_t i = 0; i < n; ++i)
        traceReplyLine(s, i);
}
}   // namespace orvantelle
