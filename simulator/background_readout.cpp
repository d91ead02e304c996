// The readout's threads and locks: the delivery thread, the render threads, and the start, the
// polls and the stop that hand readouts to them. The ring the rows pass through, and the moving
// of rows into it and out of it, is readout_ring.cpp.
#include "background_readout.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "readout_ring.h"
#include "sim_config.h"

namespace orvantelle {

namespace sim {
namespace {

// Between polls the delivery thread writes the rows that have come due every 5 ms at most:
// often enough that the rows follow the readout closely, seldom enough that a poll rarely finds
// the delivery lock taken. It looks every 20 ms at least, when the next row is due later, for a
// clock that may jump (the tests').
constexpr int64_t kShortestWaitMicros = 5'000;
constexpr int64_t kLongestWaitMicros = 20'000;

class StandardThread final : public ReadoutThread {
public:
    explicit StandardThread(std::function<void()> body) : thread_(std::move(body)) {}
    ~StandardThread() override { thread_.join(); }

private:
    std::thread thread_;
};

}   // namespace

std::unique_ptr<ReadoutThread> startStandardThread(std::function<void()> body)
{
    return std::make_unique<StandardThread>(std::move(body));
}

const Scene& LazyScene::get() const
{
    std::call_once(once_, [this] { scene_ = makeScene(width_, height_); });
    return scene_;
}

BackgroundReadout::BackgroundReadout(Hooks hooks, unsigned threads)
    : hooks_(std::move(hooks)), threadCount_(std::max(threads, 1u))
{}

BackgroundReadout::~BackgroundReadout()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::lock_guard<std::mutex> renderLock(renderMutex_);
        quit_ = true;
        job_.reset();
    }
    workCv_.notify_all();
    progressCv_.notify_all();
    delivery_.reset();
}

void BackgroundReadout::prepare()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!delivery_)
            delivery_ = hooks_.startThread([this] { deliveryLoop(); });
    }
    // Back only once every thread runs its own code: under Wine, a process that ends while one
    // of its threads is still being set up can crash in that thread, and a host may well quit
    // right after opening the camera (on a setting the camera refuses, say).
    std::unique_lock<std::mutex> lock(startMutex_);
    startCv_.wait(lock, [this] { return threadsRunning_; });
}

void BackgroundReadout::start(std::shared_ptr<const LazyScene> scene, const FrameRequest& request,
                              unsigned char* target, int64_t startMicros, int64_t durationMicros)
{
    auto job = std::make_shared<Job>();
    job->scene = std::move(scene);
    job->request = request;
    job->target = target;
    job->startMicros = startMicros;
    job->durationMicros = std::max<int64_t>(durationMicros, 1);
    job->width = frameWidth(request);
    job->height = frameHeight(request);
    job->sizeRing(threadCount_);

    prepare();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (job_)
            job_->cancelled = true;
        ++readoutsStarted_;
        job_ = job;
        completed_ = false;
        lastRowsWritten_ = 0;
        std::lock_guard<std::mutex> renderLock(renderMutex_);
        renderJob_ = job;
    }
    // The delivery thread wakes the render threads: on Windows a thread that wakes another may
    // lose its core to it, and the caller's thread is to return at once.
    progressCv_.notify_all();
}

BackgroundReadout::Progress BackgroundReadout::deliver(int64_t nowMicros, int64_t waitMicros)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::microseconds(std::max<int64_t>(waitMicros, 0));
    for (;;) {
        if (!job_)
            return completed_ ? Progress::Complete : Progress::Failed;
        if (job_->failed) {
            job_->cancelled = true;
            job_.reset();
            return Progress::Failed;
        }
        deliverDue(nowMicros);
        if (!job_)
            return Progress::Complete;
        if (job_->written >= job_->dueRows(nowMicros) || std::chrono::steady_clock::now() >= giveUp)
            return Progress::Reading;
        // Counted, then the rows looked at again: a render thread that tags a row after this
        // second look sees the count and wakes this poll.
        ++pollsWaiting_;
        deliverDue(nowMicros);
        if (job_ && job_->written < job_->dueRows(nowMicros))
            progressCv_.wait_until(lock, giveUp);
        --pollsWaiting_;
    }
}

void BackgroundReadout::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job_)
        return;
    job_->cancelled = true;   // the render threads drop it at their next claim
    job_.reset();
    completed_ = false;
}

int32_t BackgroundReadout::rowsWritten() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return job_ ? job_->written.load() : lastRowsWritten_;
}

void BackgroundReadout::renderLoop()
{
    ++renderersRunning_;
    // Meets the delivery thread at both locks once: see deliveryLoop.
    while (!locksHeld_)
        std::this_thread::yield();
    ++renderersAtLocks_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    std::vector<double> scratch;
    // The working memory of the longest row any frame has, taken once: a thread that first
    // renders long after the others would otherwise grow the memory of a host that counts it.
    scratch.reserve(2 * static_cast<size_t>(kMaxSensorWidth));
    std::unique_lock<std::mutex> renderLock(renderMutex_);
    while (!quit_) {
        if (!renderClaim(renderLock, scratch))
            workCv_.wait(renderLock);
    }
}

// The render threads are started here rather than in `start`: creating a dozen threads takes
// longer than a command may.
void BackgroundReadout::deliveryLoop()
{
    try {
        // Room for every owner before any thread starts: a push_back that threw would leave its
        // thread's owner to join a thread that waits for locksHeld_, which is then never set,
        // and the host that opened the camera would freeze.
        renderers_.reserve(threadCount_);
        for (unsigned i = 0; i < threadCount_; ++i) {
            try {
                renderers_.push_back(hooks_.startThread([this] { renderLoop(); }));
            } catch (...) {
                break;   // fewer threads than cores: slower, still whole
            }
        }
    } catch (...) {
        // No room for the owners: no render thread, this one renders alone.
    }
    while (renderersRunning_ < renderers_.size())
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(startMutex_);
        threadsRunning_ = true;
    }
    startCv_.notify_all();
    // Some system objects are made the first time they are needed and then kept for good: on
    // Windows, those of the first std::call_once of a process, and that of a lock the first time
    // a thread has to wait for it. Made now, as the threads start, rather than at some later
    // frame or poll, where a host that counts its handles would take one for a leak: the render
    // threads come to both locks while this thread holds them, and wait at one after the other.
    // The delivery lock is held for a millisecond or two only, in case a command comes.
    {
        std::once_flag first;
        std::call_once(first, [] {});
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::unique_lock<std::mutex> renderLock(renderMutex_);
        locksHeld_ = true;
        auto untilAllWait = [&] {
            while (renderersAtLocks_ < renderers_.size())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));   // into the wait itself
        };
        untilAllWait();
        lock.unlock();
        untilAllWait();
    }
    std::vector<double> scratch;   // for rendering here when no render thread could start
    uint64_t woken = 0;            // the last readout whose render threads were woken
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!job_) {
            progressCv_.wait(lock);
            continue;
        }
        if (woken != readoutsStarted_) {
            // Half of the render threads fill the ring of a new readout; the others join as
            // room is made. Every core at once would keep this thread, and the caller's, waiting
            // for a core while the ring fills.
            woken = readoutsStarted_;
            lock.unlock();
            {
                std::lock_guard<std::mutex> renderLock(renderMutex_);
            }
            for (unsigned i = 0; i < std::max(threadCount_ / 2, 1u); ++i)
                workCv_.notify_one();
            lock.lock();
            continue;
        }
        if (renderers_.empty()) {
            // No render thread could start: this one fills the ring itself, late but whole.
            lock.unlock();
            std::unique_lock<std::mutex> renderLock(renderMutex_);
            while (renderClaim(renderLock, scratch)) {
            }
            renderLock.unlock();
            lock.lock();
            if (!job_)
                continue;
        }
        const int64_t now = hooks_.nowMicros();
        deliverDue(now);
        if (!job_)
            continue;
        // The render threads are woken from here only, not under the delivery lock, so that a
        // poll never waits for their waking: one for each claim's worth of room, so that they
        // keep the ring full at the pace of the readout rather than in bursts on every core.
        if (job_->freedSinceWake >= job_->claimRows) {
            const int32_t wakes =
                std::min<int32_t>(job_->freedSinceWake / job_->claimRows, static_cast<int32_t>(threadCount_));
            job_->freedSinceWake %= job_->claimRows;
            lock.unlock();
            // Through the render lock: a render thread that found the ring full is waiting by
            // now, or finds the room when it next looks.
            {
                std::lock_guard<std::mutex> renderLock(renderMutex_);
            }
            for (int32_t i = 0; i < wakes; ++i)
                workCv_.notify_one();
            lock.lock();
            if (!job_)
                continue;
        }
        const int64_t untilNextRow = job_->dueMicros(job_->written) - hooks_.nowMicros();
        progressCv_.wait_for(
            lock, std::chrono::microseconds(std::clamp(untilNextRow, kShortestWaitMicros, kLongestWaitMicros)));
    }
    lock.unlock();
    workCv_.notify_all();
    renderers_.clear();   // joins them
}

}   // namespace sim
}   // namespace orvantelle
