#include "driver_link/exchange.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "trace/trace_log.h"

struct BlockStorage {
    DriverBlock command;
    DriverBlock reply;
    char commandBuffers[kMaxBlockStrings][kBlockTextSize];
    char replyBuffers[kMaxBlockStrings][kBlockTextSize];
};

bool AllocateBlocks(PluginState& s)
{
    // One pair for the whole process: a reconnection reuses it instead of losing 200 KB a time.
    // Held here rather than only in the state, so that the pair stays reachable (and is never
    // made twice) whatever becomes of the state that asked first.
    static BlockStorage* processBlocks = nullptr;
    if (processBlocks == nullptr) {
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
        processBlocks = storage;   // kept until the process ends: the driver may hold its addresses
    }
    s.blockStorage = processBlocks;
    s.CommandBlock = &processBlocks->command;
    s.ReplyBlock = &processBlocks->reply;
    return true;
}

bool exchangeReady(const PluginState& s)
{
    return s.DriverEntry != nullptr && s.CommandBlock != nullptr && s.ReplyBlock != nullptr
        && s.blockStorage != nullptr;
}

bool ExecuteCommand(PluginState& s, const CommandText& command)
{
    if (!exchangeReady(s))
        return false;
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
    s.DriverEntry(s.CommandBlock, s.ReplyBlock);
    return true;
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

std::string_view replyText(const PluginState& s, int32_t i)
{
    if (s.ReplyBlock == nullptr || i < 1 || i > kMaxBlockStrings)
        return {};
    const char* text = s.ReplyBlock->text[i - 1];
    if (text == nullptr)
        return {};
    // In one of the plug-in's own buffers a driver that forgot the terminator must not make
    // the reading run past the buffer's end; a text of the driver's own is read to its zero.
    if (s.blockStorage != nullptr && text == s.blockStorage->replyBuffers[i - 1])
        return std::string_view(text, strnlen(text, kBlockTextSize));
    return std::string_view(text);
}

bool ReplyFailed(const PluginState& s)
{
    return replyText(s, 1) == "FAILED";
}

bool ReplySucceeded(const PluginState& s)
{
    return replyText(s, 1) == "SUCCES";
}

void traceText(const PluginState& s, std::string_view text)
{
    if (s.settings.Debug)
        TraceLine(text);
}

void traceSend(const PluginState& s, const CommandText& command)
{
    if (s.settings.Debug)
        TraceLine(std::string("Send ") + command.name);
}

void traceCount(const PluginState& s)
{
    if (s.settings.Debug)
        TraceLine("Number of Param Out = " + std::to_string(replyCount(s)));
}

void traceReplyLine(const PluginState& s, int32_t index)
{
    if (!s.settings.Debug)
        return;
    std::string line = "ParamOut" + std::to_string(index) + " = ";
    line.append(replyText(s, index + 1));
    TraceLine(line);
}

void traceReplyLines(const PluginState& s)
{
    if (!s.settings.Debug)
        return;
    const int32_t n = scannedReplyCount(s);
    for (int32_t i = 0; i < n; ++i)
        traceReplyLine(s, i);
}
