#pragma once
// The progress of the frame being taken, as a console shows it (one line rewritten in place)
// or as a log keeps it (a line per second of exposure).
#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace orvantelle {

class ProgressLine {
public:
    // `label` names the frame: "frame 2/3", "step 2/4, frame 3/10". A bias has no exposure
    // time of its own to count: its line says so.
    ProgressLine(std::ostream& out, bool live, std::string label, double exposureSeconds, bool bias = false)
        : out_(out), live_(live), label_(std::move(label)), exposureSeconds_(exposureSeconds), bias_(bias)
    {}

    const std::string& label() const { return label_; }

    // The run's time left, from the seconds elapsed in this frame: shown after the frame's own.
    void showRunLeft(std::function<double(double elapsed)> runLeft) { runLeft_ = std::move(runLeft); }

    // Exposing, or reading out once the time is over or a stop was asked.
    void refresh(double elapsedSeconds, bool stopAsked);

    // A line that a log keeps and a console shows in place of the progress.
    void note(const std::string& text);

    // The frame's last line: the console's progress line becomes it, and stays.
    void finish(const std::string& text);

    // A line of its own about something else (an earlier frame's files), on `stream`: a
    // console's progress line is cleared for it and shown again below it.
    void interject(std::ostream& stream, const std::string& text);

private:
    void show(const std::string& line);

    std::ostream& out_;
    bool live_;
    std::string label_;
    double exposureSeconds_;
    bool bias_;
    std::function<double(double)> runLeft_;
    std::string lastLine_;
    int lastWholeSecond_ = -1;
    bool lastWasExposing_ = false;
    bool finished_ = false;
};
}   // namespace orvantelle
