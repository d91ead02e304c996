#include "driver_link/exposure.h"

#include <cmath>
#include <optional>

#include "common/fp_guard.h"
#include "driver_link/duration_format.h"
#include "driver_link/exchange.h"
#include "driver_link/reply_text.h"
#include "interface/driver_protocol.h"
#include "util/parse_integer.h"

namespace orvantelle {

namespace {

std::string& separatorText()
{
    static std::string text = ".";
    return text;
}

DateTimeWords beginWords(const PluginState& s)
{
    return {s.BeginYear, s.BeginMonth, s.BeginDay, s.BeginHour, s.BeginMin, s.BeginSec, s.BeginMSec};
}

void readBeginTime(PluginState& s, LocalClock localClock)
{
    if (s.TimeSource != nullptr) {
        HostFpScope hostSettings;   // the host's code runs under its own floating-point settings
        s.TimeSource(&s.BeginYear, &s.BeginMonth, &s.BeginDay, &s.BeginMSec, &s.BeginSec, &s.BeginMin, &s.BeginHour);
        return;
    }
    // No time source registered: the PC's local time is what the host would have passed, and
    // it keeps the timestamps meaningful.
    const DateTimeWords now = localClock();
    s.BeginYear = now.year;
    s.BeginMonth = now.month;
    s.BeginDay = now.day;
    s.BeginHour = now.hour;
    s.BeginMin = now.minute;
    s.BeginSec = now.second;
    s.BeginMSec = now.millisecond;
}

// The end of the exposure counted from the begin words. Begin words out of range (a host
// that wrote nonsense, or no start yet) leave EndInstant as it was.
void computeEndInstant(PluginState& s)
{
    if (const std::optional<double> begin = encodeDateTime(beginWords(s)))
        s.EndInstant = *begin + s.ExposureDuration / 24 / 3600;
}

void handleTimeDone(PluginState& s, std::string_view replyString)
{
    const std::string_view value = ExtractReplyValue(replyString, 1);
    const std::optional<int32_t> ms = ParseInteger(value);
    if (!ms) {
        // Not a duration: the one from the start (or an earlier "TimeDone") stands.
        if (s.settings.Debug)
            traceText(s, std::string(protocol::kTimeDoneRefusedLine) + std::string(value));
        return;
    }
    s.ExposureDuration = static_cast<double>(*ms) / 1000;
    computeEndInstant(s);
    if (s.settings.Debug)
        traceText(s,
                  std::string(protocol::kTimeDoneLine) + formatDuration(s.ExposureDuration, separatorText())
                      + std::string(protocol::kTimeDoneLineEnd));
}
}

int64_t exposureMilliseconds(double seconds)
{
    // PluginSetPose keeps PoseSeconds within 0 to 50331.645; anything the 64-bit count cannot
    // hold is sent as 0 rather than as an undefined conversion.
    constexpr double kLargestSeconds = 4.0e15;
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestSeconds)
        return 0;
    return roundedProduct(seconds, 1000.0);
}

bool startPose(PluginState& s, LocalClock localClock)
{
    // Before a successful open there is nothing to talk through and no exposure to time.
    if (!sessionReady(s))
        return false;
    const ExposureFrame frame{true, s.X1, s.Y1, s.X2, s.Y2, s.Binning};
    const CommandText command = initExposureCommand(exposureMilliseconds(s.PoseSeconds), frame, s.ShutterMode);
    s.ExposureDuration = s.PoseSeconds;   // the seconds as asked, not the rounded milliseconds
    // Refused (a second start while the first exposure runs, say), the driver still holds the
    // exposure it accepted before, and that frame is the one it will write. Recorded only when
    // accepted: the readout sizes its buffer for the frame the driver took on, not for a window
    // set since.
    if (converse(s, command).accepted)
        s.lastExposure = frame;
    // The driver may have started anyway: the host still gets timestamps.
    readBeginTime(s, localClock);
    computeEndInstant(s);
    return true;
}

bool stopPose(PluginState& s)
{
    if (!sessionReady(s))
        return false;
    // Accepted, an abort may end a readout in progress as well. Its reply lines are not traced:
    // the "TimeDone" lines tell what it reported.
    if (!converse(s, abortExposureCommand(), {.replies = false}).accepted)
        return false;
    // Every string that reports a duration is taken in turn, so the last one stands.
    scanReply(s, &protocol::kTimeDone, 1, [&](int32_t, std::string_view text, int found) {
        if (found == 0)
            handleTimeDone(s, text);
    });
    return true;
}

void setDecimalSeparator(std::string_view separator)
{
    separatorText().assign(separator.empty() ? std::string_view(".") : separator);
}

namespace {
// A host may pass null for a word it has no use for: that word is skipped, the others written.
void store(uint16_t* word, uint16_t value)
{
    if (word != nullptr)
        *word = value;
}
}

void getDateBegin(const PluginState& s, uint16_t* year, uint16_t* month, uint16_t* day)
{
    store(year, s.BeginYear);
    store(month, s.BeginMonth);
    store(day, s.BeginDay);
}

void getTimeBegin(const PluginState& s, uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond)
{
    store(hour, s.BeginHour);
    store(minute, s.BeginMin);
    store(second, s.BeginSec);
    store(millisecond, s.BeginMSec);
}

void getDateEnd(const PluginState& s, uint16_t* year, uint16_t* month, uint16_t* day)
{
    const DateTimeWords end = decodeDateTime(s.EndInstant);
    store(year, end.year);
    store(month, end.month);
    store(day, end.day);
}

void getTimeEnd(const PluginState& s, uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond)
{
    const DateTimeWords end = decodeDateTime(s.EndInstant);
    store(hour, end.hour);
    store(minute, end.minute);
    store(second, end.second);
    store(millisecond, end.millisecond);
}
}   // namespace orvantelle
