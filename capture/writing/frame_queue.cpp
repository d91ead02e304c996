#include "capture/writing/frame_queue.h"

#include <exception>
#include <utility>

namespace orvantelle {

namespace {

// A write that threw before any file of its own could fail (each file's failure is in the
// result): no memory to begin the frame, most likely. The frame is lost, and the run hears of
// it. Nothing leaves the writer's thread: when the text cannot be made either, a short one
// that needs no memory of its own stands in for it.
FrameWriteResult lostFrame(const FrameJob& job, const char* why) noexcept
{
    FrameWriteResult lost;
    try {
        lost.error = "cannot write the frame " + pathInFolder(job.folder, job.name) + ": " + why;
    } catch (...) {
        lost.error = "out of memory";
    }
    return lost;
}

}   // namespace

FrameQueue::FrameQueue(Write write, Notice notice)
    : write_(std::move(write)), notice_(std::move(notice)), thread_([this] { run(); })
{}

FrameQueue::~FrameQueue()
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool FrameQueue::busy() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return job_.has_value() || writing_;
}

uint64_t FrameQueue::submit(FrameJob job)
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !job_ && !writing_; });
    job_.emplace(std::move(job));
    const uint64_t number = handedOver_++;
    guard.unlock();
    changed_.notify_all();
    return number;
}

void FrameQueue::waitUntilIdle()
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !job_ && !writing_; });
}

std::vector<FrameQueue::Written> FrameQueue::takeWritten()
{
    const std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(written_, {});
}

void FrameQueue::run()
{
    for (uint64_t number = 0;; ++number) {
        std::optional<FrameJob> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [this] { return job_ || ending_; });
            if (!job_)
                return;
            job = std::exchange(job_, std::nullopt);
            writing_ = true;
        }
        Written done{number, {}};
        try {
            done.result = write_(*job);
        } catch (const std::exception& e) {
            done.result = lostFrame(*job, e.what());
        } catch (...) {
            done.result = lostFrame(*job, "an unknown failure");
        }
        // The frame's memory goes before the capture thread may hand over the next one.
        job.reset();
        {
            const std::lock_guard<std::mutex> guard(lock_);
            written_.push_back(std::move(done));
            writing_ = false;
        }
        changed_.notify_all();
        if (notice_)
            notice_();
    }
}
}   // namespace orvantelle
