#include "background_readout.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace sim {
namespace {

// About this many samples a claim, so that a render thread takes the lock a few hundred times
// a second at most while a narrow frame is not cut into claims too large to share.
constexpr int32_t kClaimSamples = 8192;
// The ring holds the rows of this much readout time: enough to ride out a render thread that the
// machine keeps waiting, and a few megabytes at most, whatever the frame.
constexpr int64_t kLookaheadMicros = 500'000;
// Between polls the delivery thread looks at the clock this often at least. The waits of the
// standard library's threads count in milliseconds on Windows: shorter ones would spin.
constexpr int64_t kShortestWaitMicros = 1'000;
constexpr int64_t kLongestWaitMicros = 2'000;

}  // namespace

namespace {

class StandardThread final : public ReadoutThread {
public:
    explicit StandardThread(std::function<void()> body) : thread_(std::move(body)) {}
    ~StandardThread() override { thread_.join(); }

private:
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ReadoutThread> startStandardThread(std::function<void()> body)
{
    return std::make_unique<StandardThread>(std::move(body));
}

const Scene& LazyScene::get() const
{
    std::call_once(once_, [this] { scene_ = makeScene(width_, height_); });
    return scene_;
}

struct BackgroundReadout::Job {
    std::shared_ptr<const LazyScene> scene;
    FrameRequest request;
    unsigned char* target = nullptr;
    int64_t startMicros = 0;
    int64_t durationMicros = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t claimRows = 1;
    int32_t ringRows = 1;
    std::unique_ptr<uint16_t[]> ring;   // ringRows rows; row r in slot r % ringRows
    std::vector<int32_t> slotRow;       // the row each slot holds once rendered, -1 before
    int32_t claimed = 0;                // rows handed to render threads
    int32_t written = 0;                // rows in the target
    bool failed = false;
    std::once_flag rendererOnce;
    std::unique_ptr<FrameRenderer> renderer;   // built by the first render thread to need it

    // Rows whose time has come by `now`, as readoutMicros' model reads them: evenly over the
    // duration, the last one at its end.
    int32_t dueRows(int64_t now) const
    {
        const int64_t elapsed = now - startMicros;
        if (elapsed >= durationMicros)
            return height;
        if (elapsed <= 0)
            return 0;
        return static_cast<int32_t>(static_cast<int64_t>(height) * elapsed / durationMicros);
    }

    // The moment row `row` falls due: the first at which dueRows counts it.
    int64_t dueMicros(int32_t row) const
    {
        return startMicros + ((static_cast<int64_t>(row) + 1) * durationMicros + height - 1) / height;
    }
};

BackgroundReadout::BackgroundReadout(Hooks hooks, unsigned threads)
    : hooks_(std::move(hooks)), threadCount_(std::max(threads, 1u))
{
}

BackgroundReadout::~BackgroundReadout()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        job_.reset();
    }
    workCv_.notify_all();
    progressCv_.notify_all();
    delivery_.reset();
}

void BackgroundReadout::prepare()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!delivery_)
        delivery_ = hooks_.startThread([this] { deliveryLoop(); });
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
    job->claimRows = std::clamp(kClaimSamples / job->width, 1, job->height);
    const int64_t lookahead =
        (static_cast<int64_t>(job->height) * kLookaheadMicros + job->durationMicros - 1) / job->durationMicros;
    const int64_t enough = std::max<int64_t>(lookahead, 2 * static_cast<int64_t>(job->claimRows) * threadCount_);
    job->ringRows = static_cast<int32_t>(std::min<int64_t>(enough, job->height));
    // Not zeroed: a slot is read only once its row has been rendered into it, and touching
    // megabytes here would cost the command its time.
    job->ring.reset(new uint16_t[static_cast<size_t>(job->ringRows) * job->width]);
    job->slotRow.assign(static_cast<size_t>(job->ringRows), -1);

    prepare();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        completed_ = false;
        lastRowsWritten_ = 0;
    }
    workCv_.notify_all();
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
            job_.reset();
            return Progress::Failed;
        }
        deliverDue(nowMicros);
        if (!job_)
            return Progress::Complete;
        if (job_->written >= job_->dueRows(nowMicros) || std::chrono::steady_clock::now() >= giveUp)
            return Progress::Reading;
        ++pollsWaiting_;
        progressCv_.wait_until(lock, giveUp);
        --pollsWaiting_;
    }
}

void BackgroundReadout::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (job_)
        lastRowsWritten_ = job_->written;
    job_.reset();
    completed_ = false;
}

int32_t BackgroundReadout::rowsWritten() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return job_ ? job_->written : lastRowsWritten_;
}

// Under the lock: the due rows that are rendered go from the ring into the target, in order.
void BackgroundReadout::deliverDue(int64_t nowMicros)
{
    Job& job = *job_;
    if (job.failed)
        return;
    const int32_t due = job.dueRows(nowMicros);
    const size_t rowBytes = static_cast<size_t>(job.width) * sizeof(uint16_t);
    const int32_t before = job.written;
    while (job.written < due) {
        const size_t slot = static_cast<size_t>(job.written % job.ringRows);
        if (job.slotRow[slot] != job.written)
            break;   // still being rendered
        std::memcpy(job.target + static_cast<size_t>(job.written) * rowBytes,
                    job.ring.get() + slot * static_cast<size_t>(job.width), rowBytes);
        ++job.written;
    }
    lastRowsWritten_ = job.written;
    if (job.written != before)
        workCv_.notify_all();   // their slots are free again
    if (job.written == job.height) {
        completed_ = true;
        job_.reset();   // the last row is in: the buffer is the caller's alone again
    }
}

// Under the lock on entry and on return. Claims the next rows of the readout that the ring has
// room for and renders them into the ring, without the lock meanwhile. False when there was
// nothing to claim.
bool BackgroundReadout::renderClaimedChunk(std::unique_lock<std::mutex>& lock, std::vector<double>& scratch)
{
    if (!job_ || job_->failed)
        return false;
    Job& current = *job_;
    const int32_t limit = std::min(current.height, current.written + current.ringRows);
    if (current.claimed >= limit)
        return false;
    const std::shared_ptr<Job> job = job_;   // kept alive while it renders, even once stopped
    const int32_t first = job->claimed;
    const int32_t count = std::min(job->claimRows, limit - first);
    job->claimed += count;

    lock.unlock();
    bool rendered = true;
    try {
        std::call_once(job->rendererOnce,
                       [&] { job->renderer = std::make_unique<FrameRenderer>(job->scene->get(), job->request); });
        for (int32_t r = first; r < first + count; ++r) {
            uint16_t* row = job->ring.get() + static_cast<size_t>(r % job->ringRows) * job->width;
            job->renderer->renderRows(r, 1, row, scratch);
            for (int32_t i = 0; i < job->width; ++i)
                row[i] = exchangeBytes(row[i]);
        }
    } catch (...) {
        rendered = false;   // out of memory for the scene or the working rows
    }
    lock.lock();

    if (job_ != job)
        return true;   // stopped meanwhile: the rows go nowhere
    if (!rendered)
        job->failed = true;
    else
        for (int32_t r = first; r < first + count; ++r)
            job->slotRow[static_cast<size_t>(r % job->ringRows)] = r;
    if (pollsWaiting_ > 0)
        progressCv_.notify_all();
    return true;
}

void BackgroundReadout::renderLoop()
{
    std::vector<double> scratch;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!renderClaimedChunk(lock, scratch))
            workCv_.wait(lock);
    }
}

// The render threads are started here rather than in `start`: creating a dozen threads takes
// longer than a command may.
void BackgroundReadout::deliveryLoop()
{
    // The first std::call_once of a process may make system objects that it keeps (it does on
    // Windows): made now, with the threads, rather than by the first frame's renderer.
    {
        std::once_flag first;
        std::call_once(first, [] {});
    }
    for (unsigned i = 0; i < threadCount_; ++i) {
        try {
            renderers_.push_back(hooks_.startThread([this] { renderLoop(); }));
        } catch (...) {
            break;   // fewer threads than cores: slower, still whole
        }
    }
    std::vector<double> scratch;   // for rendering here when no render thread could start
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!job_) {
            progressCv_.wait(lock);
            continue;
        }
        if (renderers_.empty() && renderClaimedChunk(lock, scratch))
            continue;
        const int64_t now = hooks_.nowMicros();
        deliverDue(now);
        if (!job_)
            continue;
        const int64_t untilNextRow = job_->dueMicros(job_->written) - now;
        progressCv_.wait_for(lock, std::chrono::microseconds(
                                       std::clamp(untilNextRow, kShortestWaitMicros, kLongestWaitMicros)));
    }
    lock.unlock();
    workCv_.notify_all();
    renderers_.clear();   // joins them
}

}  // namespace sim
