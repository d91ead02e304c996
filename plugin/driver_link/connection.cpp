#include "driver_link/connection.h"

#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "driver_link/exchange.h"
#include "driver_link/reply_text.h"
#include "interface/driver_protocol.h"
#include "util/parse_integer.h"

namespace orvantelle {

namespace {
enum class ValueKind { Text, Flag, Integer };

// One key of a reply scan: the property its value sets and the label of its trace line.
struct PropertyKey {
    std::string_view key;
    ValueKind kind;
    std::string_view label;
    Boolean PluginState::*flag = nullptr;
    int32_t PluginState::*number = nullptr;
};

// In scan order: a string holding two keys sets only the first one listed.
constexpr PropertyKey kCcdInfoKeys[] = {
    {protocol::kInfoName, ValueKind::Text, "Name = "},
    {protocol::kInfoTempRegulation, ValueKind::Flag, "TempCaps = ", &PluginState::HasTempRegulation},
    {protocol::kInfoShutter, ValueKind::Flag, "HasShutter = ", &PluginState::HasShutter},
    {protocol::kInfoPixelSizeX, ValueKind::Integer, "PixelX = ", nullptr, &PluginState::PixelSizeX},
    {protocol::kInfoPixelSizeY, ValueKind::Integer, "PixelY = ", nullptr, &PluginState::PixelSizeY},
};

constexpr PropertyKey kClockModeKeys[] = {
    {protocol::kWidthPixels, ValueKind::Integer, "Width = ", nullptr, &PluginState::XSize},
    {protocol::kHeightPixels, ValueKind::Integer, "Height = ", nullptr, &PluginState::YSize},
};

constexpr int kMostKeys = 5;
static_assert(std::size(kCcdInfoKeys) <= kMostKeys && std::size(kClockModeKeys) <= kMostKeys);

struct ConnectionStep {
    CommandText (*build)(const PluginSettings& settings);
    std::span<const PropertyKey> keys;   // empty: the reply lines only
};

// The four commands in the order the driver expects them; the first refusal ends the open.
constexpr ConnectionStep kSteps[] = {
    {[](const PluginSettings&) { return getDriverInfosCommand(); }, {}},
    {[](const PluginSettings& settings) { return openDriverCommand(settings); }, {}},
    {[](const PluginSettings&) { return getCcdInfosCommand(); }, kCcdInfoKeys},
    {[](const PluginSettings&) { return getClockModesCommand(); }, kClockModeKeys},
};

void applyKey(PluginState& s, const PropertyKey& key, std::string_view replyString)
{
    const std::string_view value = ExtractReplyValue(replyString, 2);
    const bool debug = s.settings.Debug;   // lines are not even composed while debugging is off
    switch (key.kind) {
    case ValueKind::Text:
        s.CcdName.assign(value);
        if (debug)
            traceText(s, std::string(key.label) + s.CcdName);
        break;
    case ValueKind::Flag:
        // Anything but "TRUE" exactly clears the flag: the driver said something, just not yes.
        s.*key.flag = toBoolean(value == protocol::kTrue);
        if (debug)
            traceText(s, std::string(key.label) + (s.*key.flag ? protocol::kTrue : protocol::kFalse));
        break;
    case ValueKind::Integer:
        // A size that is not a number leaves the field as it was and does not fail the open:
        // the camera answered, and a wrong size is better reported than acted on.
        if (const std::optional<int32_t> number = ParseInteger(value)) {
            s.*key.number = *number;
            if (debug)
                traceText(s, std::string(key.label) + std::to_string(*number));
        } else if (debug) {
            traceText(s, std::string(key.key) + " value refused: " + std::string(value));
        }
        break;
    }
}

bool runStep(PluginState& s, const ConnectionStep& step)
{
    const CommandText command = step.build(s.settings);
    // The reply lines go out with the scan below, each after what its string set.
    const Conversed sent = converse(s, command, {.replies = false});
    if (sent.end == ExchangeEnd::NotMade)   // cannot happen once the entry and blocks exist
        traceText(s, command.refusalLine);
    if (!sent.accepted)
        return false;
    std::string_view keys[kMostKeys];
    const int keyCount = static_cast<int>(step.keys.size());
    for (int k = 0; k < keyCount; ++k)
        keys[k] = step.keys[k].key;
    scanReply(s, keys, keyCount, [&](int32_t i, std::string_view text, int found) {
        if (found >= 0)
            applyKey(s, step.keys[found], text);
        traceReplyLine(s, i);
    });
    return true;
}
}

bool openConnection(PluginState& s, ConnectionPlatform& platform)
{
    // Until an open succeeds nothing is sent by the other exports. A later open that fails
    // does not take that back: the driver refusing "OPEN_Driver" (an address mistyped in the
    // window, say) keeps the session it has, and the exposure running in it must still be
    // stoppable and readable. Whether an exchange can be made is then the entry's and the
    // blocks' business, as this open leaves them.
    s.ShutterMode = 0;
    platform.loadSettings(s.settings);

    // The module is kept for the life of the process once its entry resolves: the driver has no
    // close command, and the host may open again at any time.
    s.DriverModule = platform.loadLibrary();
    if (s.DriverModule == nullptr) {
        traceText(s, protocol::kDriverNotLoadedLine);
        if (s.settings.Debug)
            if (const std::optional<std::string> told = platform.loadFailure())
                traceText(s, *told);
        return false;
    }
    traceText(s, protocol::kDriverLoadedLine);

    s.DriverEntry = platform.resolveEntry(s.DriverModule);
    if (s.DriverEntry == nullptr) {
        traceText(s, "AskForExecuteCCDCommand cannot be loaded");
        platform.releaseLibrary(s.DriverModule);
        s.DriverModule = nullptr;
        return false;
    }
    traceText(s, "AskForExecuteCCDCommand loaded");

    if (!AllocateBlocks(s)) {
        traceText(s, "Command blocks cannot be allocated");
        return false;
    }
    for (const ConnectionStep& step : kSteps)
        if (!runStep(s, step))
            return false;
    s.connected = true;
    return true;
}
}   // namespace orvantelle
