#pragma once
// One driver exchange and the reading of its reply. Free of Windows headers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver_link/command_set.h"
#include "driver_link/reply_text.h"
#include "host_interface/plugin_state.h"

// Creates the command and reply blocks with their 1024-byte slot buffers. The pair is made once
// per process and reused by every later call. False when memory cannot be had.
bool AllocateBlocks(PluginState& s);

// True when an exchange can be made: the entry is resolved and the blocks exist.
bool exchangeReady(const PluginState& s);

// Fills the command block from the command and calls the driver. Returns false, sending
// nothing and writing nothing, when !exchangeReady(s).
bool ExecuteCommand(PluginState& s, const CommandText& command);

// The status of the last reply: "FAILED" exactly, "SUCCES" exactly.
bool ReplyFailed(const PluginState& s);
bool ReplySucceeded(const PluginState& s);

// Reply slot 0, and the number of strings that the scans and reply lines read (0..100).
int32_t replyCount(const PluginState& s);
int32_t scannedReplyCount(const PluginState& s);

// The text of reply string i (1-based); a null slot reads as the empty text.
std::string_view replyText(const PluginState& s, int32_t i);

// The reply scan: for each reply string i (0-based, the status included, at most 100 of them),
// handle(i, text, key) with the index of the first of `keys` that occurs in the text, or -1.
// The handler may write the reply line for i.
template <typename Handler>
void scanReply(const PluginState& s, const std::string_view* keys, int keyCount, Handler&& handle)
{
    const int32_t n = scannedReplyCount(s);
    for (int32_t i = 0; i < n; ++i) {
        const std::string_view text = replyText(s, i + 1);
        handle(i, text, findFirstKey(text, keys, keyCount));
    }
}

// The trace lines of an exchange; each writes only when Debug is true.
void traceSend(const PluginState& s, const CommandText& command);   // "Send <name>"
void traceCount(const PluginState& s);                              // "Number of Param Out = n"
void traceReplyLine(const PluginState& s, int32_t index);           // "ParamOut<i> = <text>", 0-based
void traceReplyLines(const PluginState& s);                         // all of them
void traceText(const PluginState& s, std::string_view text);        // any other line
