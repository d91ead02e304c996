#pragma once
// One driver exchange and the reading of its reply. Free of Windows headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver_link/command_set.h"
#include "driver_link/reply_text.h"
#include "state/plugin_state.h"

namespace orvantelle {

// Creates the command and reply blocks with their 1024-byte slot buffers. The pair is made once
// per load of the library and reused by every later call. False when memory cannot be had.
bool AllocateBlocks(PluginState& s);

// Frees the pair and empties the state's pointers to it; a later AllocateBlocks makes a new one.
// For the library being freed, when no driver call can be under way.
void releaseBlocks(PluginState& s) noexcept;

// True when an exchange can be made: the entry is resolved and the blocks exist.
bool exchangeReady(const PluginState& s);

// True when the exports that talk to the driver may: an open has succeeded in this process and
// an exchange can be made. Before that there is nothing to talk through.
bool sessionReady(const PluginState& s);

// How one exchange ended.
enum class ExchangeEnd {
    NotMade,    // !exchangeReady(s): nothing sent, nothing written
    Answered,   // the driver's call returned: its reply is in the reply block
    Faulted,    // the driver's call ended by an exception: the reply block holds "FAILED" alone
};

// Fills the command block from the command and calls the driver. A fault inside the driver's
// call (an access violation, an exception of its own run-time) ends only that call: the reply
// then reads as a driver's "FAILED" and, when Debug is on, a trace line names the command and
// the exception. The plug-in's floating-point settings are in force again on every way back.
[[nodiscard]] ExchangeEnd exchangeCommand(PluginState& s, const CommandText& command);

// The same, for conversations to which a fault is just a failed reply: false, sending nothing
// and writing nothing, when !exchangeReady(s).
[[nodiscard]] bool ExecuteCommand(PluginState& s, const CommandText& command);

// The trace line of a fault in the driver's call of `command`.
std::string driverFaultLine(const char* command, uint32_t exceptionCode);

// The status of the last reply: "FAILED" exactly, "SUCCES" exactly.
bool ReplyFailed(const PluginState& s);
bool ReplySucceeded(const PluginState& s);

// Judges the reply to `command`, just exchanged: accepted unless it failed. An accepted command
// that changes the driver's course is counted in s.courseChanges here, the one place that does.
[[nodiscard]] bool replyAccepted(PluginState& s, const CommandText& command);

// The trace lines that converse writes besides the send line, the refusal line and a fault's.
struct ConverseLines {
    bool count = true;     // "Number of Param Out = n", right after the exchange
    bool replies = true;   // every reply line once accepted; false: the caller writes them as it scans
};

// How one conversation step ended.
struct [[nodiscard]] Conversed {
    ExchangeEnd end = ExchangeEnd::NotMade;
    bool accepted = false;   // the driver took the command; its reply is in the reply block
};

// One step of a conversation: the send line, the exchange, the count line, the judgement of
// the status (ReplySucceeded for a command that only "SUCCES" accepts, else replyAccepted,
// which counts the course changes), then the reply lines when accepted or the command's refusal
// line when not. Nothing but the send line when the exchange could not be made.
[[nodiscard]] Conversed converse(PluginState& s, const CommandText& command, ConverseLines lines = {});

// Reply slot 0, and the number of strings that the scans and reply lines read (0..100).
int32_t replyCount(const PluginState& s);
int32_t scannedReplyCount(const PluginState& s);

// The most of a driver-owned reply text that is ever read. The driver writes its replies into
// the plug-in's 1024-byte buffers; a text of its own may be longer, and 64 KiB leaves room for
// any reply the protocol has while keeping a text without terminator from being read through
// the whole of the driver's memory.
inline constexpr size_t kDriverTextLimit = 64 * 1024;

// Where the reading of a reply text stopped. A text that was cut reads as the text that ends
// there, so a slot that points at memory that cannot be read at all reads as the empty text,
// just like a null slot.
enum class TextEnd {
    Terminator,    // its zero byte (or a null slot)
    Unreadable,    // the slot points at memory that cannot be read
    ReadableEnd,   // no zero byte before memory that cannot be read
    Limit,         // no zero byte within kDriverTextLimit, or within the plug-in's own buffer
};

// The text starts at the slot's pointer, and a Limit cut is as long as its bound.
struct ReplyRead {
    std::string_view text;
    TextEnd end = TextEnd::Terminator;
};

// Reply string i (1-based), read only within memory the process can read and at most up to the
// bound of its buffer (a plug-in's) or kDriverTextLimit (the driver's own).
ReplyRead readReplyText(const PluginState& s, int32_t i);
// Its text; a null slot reads as the empty text.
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
// "ParamOut<i> = <text>", 0-based; a text that was cut gets a second line that says where.
void traceReplyLine(const PluginState& s, int32_t index);
void traceReplyLines(const PluginState& s);                         // all of them
void traceText(const PluginState& s, std::string_view text);        // any other line
}   // namespace orvantelle
