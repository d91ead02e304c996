#pragma once
// The frames read out and not yet written, written on a thread of their own while the capture
// thread takes the next frame. One frame at a time: a hand-off waits for the frame before it,
// so that a run holds at most two frames (the one being read out and the one being written),
// however slow the disk. The frames are written, and their results given back, in the order
// they were handed over.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture/writing/frame_files.h"

namespace orvantelle {

class FrameQueue {
public:
    using Write = std::function<FrameWriteResult(const FrameJob&)>;
    // Called on the writer's thread after each frame, once its result can be taken.
    using Notice = std::function<void()>;

    struct Written {
        uint64_t number = 0;   // the hand-off's, from 0
        FrameWriteResult result;
    };

    FrameQueue(Write write, Notice notice);
    // Writes the frame handed over, if any, then ends the thread: nothing handed over is dropped.
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // True while a frame is handed over and its result not yet ready.
    bool busy() const;

    // Hands a frame to the writer, first waiting for the one before it; its number.
    uint64_t submit(FrameJob job);

    // Returns once every frame handed over is written.
    void waitUntilIdle();

    // The results ready since the last call, in the order of the hand-offs.
    std::vector<Written> takeWritten();

private:
    void run();

    Write write_;
    Notice notice_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::optional<FrameJob> job_;   // handed over, its writing not yet begun
    bool writing_ = false;
    bool ending_ = false;
    uint64_t handedOver_ = 0;
    std::vector<Written> written_;
    std::thread thread_;   // last: it starts once the rest is in place
};
}   // namespace orvantelle
