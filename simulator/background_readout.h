#pragma once
// The readout of a frame behind the driver's commands: "StartReadoutCCD" returns at once, the
// frame is rendered by a pool of threads, and its rows go into the caller's buffer at the
// moments the readout model says they are read, whether or not a poll comes. No Windows header:
// the standard library's threads, so that the native tests run it with sanitizers.
//
// Who writes where: the render threads write only into the readout's own ring of rows, never
// into the caller's buffer. Rows go from the ring into the caller's buffer only under the
// delivery lock, in `deliver` (a poll, or the delivery thread between polls), and only while the
// readout still holds the buffer: `stop` and the completion of the last row let go of it under
// the same lock, so that nothing is written into the buffer once either has happened. The ring
// holds the rows of a fixed stretch of readout time, so the memory a readout takes does not grow
// with the frame.
//
// Two locks, so that a poll never waits for the render threads: the delivery lock (the caller's
// buffer, the rows written) and the render lock (the rows handed out to render). A thread that
// holds both took the delivery lock first. The render threads say that a row is rendered
// through an atomic tag on its slot of the ring. Only the delivery thread wakes them, outside
// the delivery lock: half of them for a new readout, then one for each claim's worth of room
// the readout makes, so that they follow the readout's pace rather than take every core in
// bursts. (On Windows a thread that wakes another may lose its core to it, and under Wine
// thread priorities do nothing: a burst on every core keeps the caller's thread waiting for
// one, and a command then takes many milliseconds.)
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sky_model.h"

namespace orvantelle {

namespace sim {

// A sensor's scene, worked out when first needed by whichever thread needs it first: for a
// large sensor the star field and the pattern take longer than a command may.
class LazyScene {
public:
    LazyScene(int32_t width, int32_t height) : width_(width), height_(height) {}
    LazyScene(const LazyScene&) = delete;
    LazyScene& operator=(const LazyScene&) = delete;

    const Scene& get() const;   // may throw std::bad_alloc, and then tries again next time
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    int32_t width_;
    int32_t height_;
    mutable std::once_flag once_;
    mutable Scene scene_;
};

// A thread the readout runs on, joined when its owner lets it go.
class ReadoutThread {
public:
    virtual ~ReadoutThread() = default;
};

using ThreadStarter = std::function<std::unique_ptr<ReadoutThread>(std::function<void()> body)>;

// Runs `body` on a thread of the standard library. Throws std::system_error when it cannot.
std::unique_ptr<ReadoutThread> startStandardThread(std::function<void()> body);

class BackgroundReadout {
public:
    struct Hooks {
        std::function<int64_t()> nowMicros;   // the clock by which the rows fall due
        ThreadStarter startThread;            // throws when no thread can be had
    };

    // `threads` render threads (at least one), started with the delivery thread by `prepare` or
    // the first readout, and kept until the destructor, which stops and joins them all.
    BackgroundReadout(Hooks hooks, unsigned threads);
    ~BackgroundReadout();
    BackgroundReadout(const BackgroundReadout&) = delete;
    BackgroundReadout& operator=(const BackgroundReadout&) = delete;

    // Starts the threads now rather than at the first readout, so that what they take is taken
    // before the caller counts on it, and returns once they all run. Throws as `start` does.
    void prepare();

    // Begins the readout of `request` into `target`: frameHeight(request) rows of
    // frameWidth(request) samples, bytes exchanged as the driver hands them over. Row r (from 0)
    // is due `durationMicros` * (r + 1) / height after `startMicros`, the last one at the end of
    // the duration. A readout still going is stopped first. Throws std::bad_alloc or
    // std::system_error when its memory or its threads cannot be had; nothing is written then.
    void start(std::shared_ptr<const LazyScene> scene, const FrameRequest& request, unsigned char* target,
               int64_t startMicros, int64_t durationMicros);

    enum class Progress {
        Reading,    // rows are still to come
        Complete,   // every row is in the buffer, and nothing more is written into it
        Failed,     // the frame could not be rendered (no memory); nothing more is written
    };

    // Writes the rows due at `nowMicros` that are rendered. When some due rows are still being
    // rendered it waits for them, up to `waitMicros` of real time. Only for a started readout.
    Progress deliver(int64_t nowMicros, int64_t waitMicros);

    // From its return on, nothing more is written into the buffer of the readout, which is left
    // with its rows as they are. Returns at once: a row being rendered goes to waste.
    void stop();

    // The rows in the buffer so far, for the tests.
    int32_t rowsWritten() const;

private:
    struct Job;
    void deliveryLoop();
    void renderLoop();
    bool renderClaim(std::unique_lock<std::mutex>& renderLock, std::vector<double>& scratch);
    void deliverDue(int64_t nowMicros);

    Hooks hooks_;
    unsigned threadCount_;

    // The delivery lock and what it guards. Its condition is waited on by the delivery thread
    // from its start (the system objects behind it are made then) and by polls that wait.
    mutable std::mutex mutex_;
    std::condition_variable progressCv_;   // rows rendered for a waiting poll, a readout started, the end
    std::shared_ptr<Job> job_;             // none when no readout holds a buffer
    uint64_t readoutsStarted_ = 0;
    bool completed_ = false;   // the last readout wrote its last row
    // The rows in the buffer of the last readout: equal to job_->written while there is a job
    // (both are set together, at the start and in deliverDue), so it stands as it is once the
    // job is let go, whichever way.
    int32_t lastRowsWritten_ = 0;
    std::atomic<int> pollsWaiting_{0};   // read by the render threads without the lock

    // The render lock and what it guards; the render threads wait on its condition from their start.
    std::mutex renderMutex_;
    std::condition_variable workCv_;   // rows to render, or the end
    // The readout whose rows are handed out: held by the delivery side alone, so that a readout
    // over or stopped lets go of its ring as soon as no render thread is busy with it.
    std::weak_ptr<Job> renderJob_;

    bool quit_ = false;                    // set under both locks
    std::atomic<bool> locksHeld_{false};   // the delivery thread holds both locks, once
    std::atomic<size_t> renderersAtLocks_{0};
    std::atomic<size_t> renderersRunning_{0};
    // Set once every thread has begun its own code, which `prepare` waits for.
    std::mutex startMutex_;
    std::condition_variable startCv_;
    bool threadsRunning_ = false;
    std::unique_ptr<ReadoutThread> delivery_;   // starts the render threads, joins them at the end
    std::vector<std::unique_ptr<ReadoutThread>> renderers_;
};

}   // namespace sim
}   // namespace orvantelle
