#pragma once
// The frames handed to the writer, as the run hears back of them in order: their lines in the
// report, their JSON records, the names they keep, and what stops the run (a file not written,
// a failed command after a frame when the user asked that it stop the run).
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "capture/plan/frame_names.h"
#include "capture/run/capture_report.h"
#include "capture/run/capture_session.h"
#include "capture/run/run_schedule.h"
#include "capture/writing/frame_header.h"
#include "capture/writing/frame_queue.h"

namespace orvantelle {

// A frame handed to the writer, as its report and JSON record will need it.
struct PendingFrame {
    ScheduledFrame frame;
    FrameDescription description;
    CaptureWindow window;
    std::string label;   // "frame 2/3"
    FrameNamer::Named name;
};

// The frame's JSON record once its files are written. Also on the writer's thread, for the
// command after the frame.
FrameRecord frameRecord(const PendingFrame& pending, const FrameWriteResult& result);

class WrittenFrames {
public:
    // `say` writes a line of its own on a stream, also while a progress line is shown.
    using Say = std::function<void(std::ostream&, const std::string&)>;

    WrittenFrames(const CaptureOptions& options, CaptureConsole console, std::ostream& report, FrameNamer& namer,
                  Say say)
        : options_(options), console_(console), report_(report), namer_(namer), say_(std::move(say))
    {}

    void handedOver(PendingFrame frame) { pending_.push_back(std::move(frame)); }
    const PendingFrame& lastHandedOver() const { return pending_.back(); }

    // Reports the frames the writer has finished. Done while nothing stops the run; from the
    // first that does, its status.
    CaptureStatus take(std::vector<FrameQueue::Written> written);
    CaptureStatus stopStatus() const { return stop_; }

    const std::vector<std::string>& kept() const { return kept_; }

private:
    // False when the run must stop there (the message says why).
    bool report(const PendingFrame& frame, const FrameWriteResult& result);
    void fail(CaptureStatus status, const std::string& message);

    const CaptureOptions& options_;
    CaptureConsole console_;
    std::ostream& report_;
    FrameNamer& namer_;
    Say say_;
    std::deque<PendingFrame> pending_;   // handed to the writer, not yet reported
    std::vector<std::string> kept_;      // the names of the frames in place
    CaptureStatus stop_ = CaptureStatus::Done;
};
}   // namespace orvantelle
