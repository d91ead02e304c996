/*
 * Shows one frame's progress, as a console line redrawn after a carriage return or as separate log
 * lines. Live text goes through show(), which remembers it so that the next line can cover it and
 * interject() can restore it. finish() comes last.
 */
#include "capture/run/console_progress.h"

#include "capture/run/run_schedule.h"
#include "capture/util/number_text.h"

namespace orvantelle {

void ProgressLine::refresh(double elapsed, bool stopAsked)
{
    const bool exposing = elapsed < exposureSeconds_ && !stopAsked && !bias_;
    std::string line = label_ + ": ";
    if (exposing)
        line += "exposing " + tenths(elapsed) + " s of " + tenths(exposureSeconds_) + " s";
    else
        line += std::string(bias_ ? "bias, " : "") + "reading out (" + tenths(elapsed) + " s since the start)";
    if (runLeft_)
        line += ", " + durationText(runLeft_(elapsed)) + " left of the run";
    if (live_) {
        show(line);
        return;
    }
    // A log gets a line per second of exposure and one when the readout begins.
    const int wholeSecond = static_cast<int>(elapsed);
    // The -1 start makes the first refresh print. Refreshes at 1.2 s and 1.7 s share one line, as
    // both truncate to 1; the readout adds one when exposing turns false.
    if ((exposing && wholeSecond != lastWholeSecond_) || (!exposing && lastWasExposing_) || lastWholeSecond_ < 0)
        out_ << line << std::endl;
    lastWholeSecond_ = wholeSecond;
    lastWasExposing_ = exposing;
}

void ProgressLine::note(const std::string& text)
{
    const std::string line = label_ + ": " + text;
    if (live_)
        show(line);
    else
        out_ << line << std::endl;
}

void ProgressLine::finish(const std::string& text)
{
    const std::string line = label_ + ": " + text;
    if (live_) {
        show(line);
        out_ << '\n';
    } else {
        out_ << line << '\n';
    }
    finished_ = true;
}

void ProgressLine::interject(std::ostream& stream, const std::string& text)
{
    if (!live_ || finished_ || lastLine_.empty()) {
        stream << text << std::endl;
        return;
    }
    // Flushed before the text goes out, since `stream` may be another stream on the same console.
    out_ << '\r' << std::string(lastLine_.size(), ' ') << '\r' << std::flush;
    stream << text << std::endl;
    out_ << lastLine_ << std::flush;
}

void ProgressLine::show(const std::string& line)
{
    std::string padded = line;
    if (padded.size() < lastLine_.size())
        padded.append(lastLine_.size() - padded.size(), ' ');
    out_ << '\r' << padded << std::flush;
    // Kept without the padding: 30 characters after 34 get 4 spaces, and the next line need cover
    // only 30.
    lastLine_ = line;
}
}   // namespace orvantelle
