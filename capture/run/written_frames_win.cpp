/*
 * Matches the writer's results to the frames handed over, oldest first, and turns each pair into
 * console lines, a JSON record and a kept name. take() pairs a result with the front of pending_,
 * so every frame has to be handed over before its result is taken, in the order the results come
 * back. report() deals with one pair, and fail() sets the status that take() returns from then on.
 */
#include "capture/run/written_frames_win.h"

#include <windows.h>

namespace orvantelle {

namespace {

// File names come in the ANSI code page; JSON is UTF-8.
std::string ansiToUtf8(const std::string& text)
{
    // The first call only measures. The length is passed explicitly, so no terminating null is
    // counted or written, and empty text comes out as an empty string.
    const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring buffer(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), buffer.data(), wide);
    const int narrow = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, utf8.data(), narrow, nullptr, nullptr);
    return utf8;
}

}   // namespace

FrameRecord frameRecord(const PendingFrame& pending, const FrameWriteResult& result)
{
    const FrameDescription& frame = pending.description;
    FrameRecord r;
    r.fits = result.written.empty() ? std::string() : ansiToUtf8(result.written[0]);
    r.png = result.written.size() > 1 ? ansiToUtf8(result.written[1]) : std::string();
    r.type = frame.type;
    // The record counts steps from 1, the schedule from 0.
    r.step = static_cast<int>(pending.frame.step + 1);
    r.frame = pending.frame.number;
    r.cycle = pending.frame.cycle;
    r.filter = frame.observation.filter;
    r.object = frame.observation.object;
    r.dateObs = isoTimestamp(frame.begin);
    r.dateEnd = isoTimestamp(frame.end);
    r.exposureSeconds = exposureSeconds(frame);
    r.binning = frame.binning;
    r.window = pending.window;
    r.minimum = result.statistics.minimum;
    r.median = result.statistics.median;
    r.maximum = result.statistics.maximum;
    r.stars = result.starCount;
    r.hfr = result.hfr;
    return r;
}

CaptureStatus WrittenFrames::take(std::vector<FrameQueue::Written> written)
{
    for (FrameQueue::Written& w : written) {
        // Moved out first, because pop_front() destroys the element that report() still needs.
        const PendingFrame frame = std::move(pending_.front());
        pending_.pop_front();
        // The returned flag is not used: frames finished after a failure still get their lines and
        // names, and stop_ carries the failure.
        report(frame, w.result);
    }
    return stop_;
}

void WrittenFrames::fail(CaptureStatus status, const std::string& message)
{
    say_(console_.err, "orvantelle-capture: " + message);
    // The first failure decides the status; later ones print their message but leave it alone.
    if (stop_ == CaptureStatus::Done)
        stop_ = status;
}

bool WrittenFrames::report(const PendingFrame& frame, const FrameWriteResult& result)
{
    if (result.written.empty()) {
        fail(CaptureStatus::WriteFailed, result.error + "; " + frame.label + " is lost");
        return false;
    }
    kept_.push_back(frame.name.name);
    namer_.kept(frame.name);
    // The FITS image is the frame: a script hears of it even when its preview failed.
    if (options_.json)
        say_(console_.out, frameRecordJson(frameRecord(frame, result)));
    // A file was written, yet something failed: the frame keeps its name and its record, and the
    // run still stops.
    if (!result.error.empty()) {
        fail(CaptureStatus::WriteFailed, result.error);
        return false;
    }
    const std::string stars = starFiguresText(result.starCount, result.hfr);
    say_(report_, "wrote " + result.written[0] + " and " + result.written[1] + (stars.empty() ? "" : ": " + stars));
    if (result.afterFrameInterrupted) {
        // The run ends at the interrupt anyway; the command's end is no failure of its own.
        say_(console_.err, "orvantelle-capture: " + result.afterFrameProblem);
    } else if (!result.afterFrameProblem.empty()) {
        if (options_.afterFrameStops) {
            fail(CaptureStatus::HookFailed, result.afterFrameProblem + ": the run stops there");
            return false;
        }
        say_(console_.err, "orvantelle-capture: warning: " + result.afterFrameProblem);
    }
    return true;
}
}   // namespace orvantelle
