// The rows of a readout through its ring: claimed and rendered into it by the render threads,
// then copied out of it into the caller's buffer as they fall due.
#include "readout_ring.h"

#include <algorithm>
#include <cstring>

#include "interface/driver_protocol.h"

namespace orvantelle {

namespace sim {
namespace {

// About this many samples a claim, so that a render thread takes the lock a few hundred times
// a second at most while a narrow frame is not cut into claims too large to share.
constexpr int32_t kClaimSamples = 8192;
// The ring holds the rows of this much readout time: enough to ride out a render thread that the
// machine keeps waiting, and a few megabytes at most, whatever the frame.
constexpr int64_t kLookaheadMicros = 500'000;
constexpr size_t kLeastRingSamples = 512 * 1024;

}   // namespace

void BackgroundReadout::Job::sizeRing(unsigned threads)
{
    claimRows = std::clamp(kClaimSamples / width, 1, height);
    const int64_t lookahead = (static_cast<int64_t>(height) * kLookaheadMicros + durationMicros - 1) / durationMicros;
    const int64_t enough = std::max<int64_t>(lookahead, 4 * static_cast<int64_t>(claimRows) * threads);
    ringRows = static_cast<int32_t>(std::min<int64_t>(enough, height));
    // Not zeroed: a slot is read only once its row has been rendered into it, and touching
    // megabytes here would cost the command its time. A megabyte at least: the run-time library
    // takes blocks that large from the system and gives them back whole, where smaller ones
    // would grow its heap in steps that a host counting its memory sees come and go.
    ring.reset(new uint16_t[std::max(static_cast<size_t>(ringRows) * width, kLeastRingSamples)]);
    slotRow.reset(new std::atomic<int32_t>[static_cast<size_t>(ringRows)]);
    for (int32_t i = 0; i < ringRows; ++i)
        slotRow[static_cast<size_t>(i)].store(-1, std::memory_order_relaxed);
}

// Under the delivery lock: the due rows that are rendered go from the ring into the target, in
// order.
void BackgroundReadout::deliverDue(int64_t nowMicros)
{
    Job& job = *job_;
    if (job.failed)
        return;
    const int32_t due = job.dueRows(nowMicros);
    const size_t rowBytes = static_cast<size_t>(job.width) * sizeof(uint16_t);
    const int32_t before = job.written;
    int32_t written = before;
    while (written < due) {
        const size_t slot = static_cast<size_t>(written % job.ringRows);
        if (job.slotRow[slot].load() != written)
            break;   // still being rendered
        std::memcpy(job.target + static_cast<size_t>(written) * rowBytes,
                    job.ring.get() + slot * static_cast<size_t>(job.width), rowBytes);
        ++written;
    }
    lastRowsWritten_ = written;   // job.written is stored here alone: the two never differ
    if (written != before) {
        job.written = written;
        job.freedSinceWake += written - before;
    }
    if (written == job.height) {
        completed_ = true;
        job_.reset();   // the last row is in: the buffer is the caller's alone again
    }
}

// Under the render lock on entry and on return. Claims the next rows of the readout that the
// ring has room for and renders them into the ring, without any lock meanwhile. False when there
// was nothing to claim.
bool BackgroundReadout::renderClaim(std::unique_lock<std::mutex>& renderLock, std::vector<double>& scratch)
{
    // Kept alive while it renders, even once stopped.
    const std::shared_ptr<Job> job = renderJob_.lock();
    if (!job || job->cancelled || job->failed)
        return false;
    const int32_t limit = std::min(job->height, job->written + job->ringRows);
    if (job->claimed >= limit)
        return false;
    const int32_t first = job->claimed;
    const int32_t count = std::min(job->claimRows, limit - first);
    job->claimed += count;

    renderLock.unlock();
    try {
        std::call_once(job->rendererOnce,
                       [&] { job->renderer = std::make_unique<FrameRenderer>(job->scene->get(), job->request); });
        for (int32_t r = first; r < first + count && !job->cancelled; ++r) {
            const size_t slot = static_cast<size_t>(r % job->ringRows);
            uint16_t* row = job->ring.get() + slot * job->width;
            job->renderer->renderRows(r, 1, row, scratch);
            for (int32_t i = 0; i < job->width; ++i)
                row[i] = protocol::exchangeSampleBytes(row[i]);
            job->slotRow[slot].store(r);
        }
    } catch (...) {
        job->failed = true;   // out of memory for the scene or the working rows
    }
    if (pollsWaiting_ > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        progressCv_.notify_all();
    }
    renderLock.lock();
    return true;
}

}   // namespace sim
}   // namespace orvantelle
