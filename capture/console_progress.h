#pragma once
// The progress of the frame being taken, as a console shows it (one line rewritten in place)
// or as a log keeps it (a line per second of exposure).
#include <ostream>
#include <string>
#include <utility>

class ProgressLine {
public:
    // `label` names the frame: "frame 2/3", "step 2/4, frame 3/10".
    ProgressLine(std::ostream& out, bool live, std::string label, double exposureSeconds)
        : out_(out), live_(live), label_(std::move(label)), exposureSeconds_(exposureSeconds)
    {}

    const std::string& label() const { return label_; }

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
    std::string lastLine_;
    int lastWholeSecond_ = -1;
    bool lastWasExposing_ = false;
    bool finished_ = false;
};
