#pragma once
// The ring of a readout: the rows rendered ahead of the moments they are read, the tags that
// say which row each slot holds, and the readout model's moments. BackgroundReadout's own
// (background_readout.cpp runs its threads and locks; readout_ring.cpp moves rows into the ring
// and out of it), not for the driver or the tests.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "background_readout.h"

namespace orvantelle {

namespace sim {

struct BackgroundReadout::Job {
    // Set at the start, read by every thread.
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
    // The row each slot holds once it is rendered, -1 before: stored by the render threads.
    std::unique_ptr<std::atomic<int32_t>[]> slotRow;
    std::atomic<int32_t> written{0};      // rows in the target; stored under the delivery lock
    std::atomic<bool> cancelled{false};   // stopped: its rows go nowhere
    std::atomic<bool> failed{false};      // a render ran out of memory
    int32_t freedSinceWake = 0;           // rows freed since render threads were last woken; under the delivery lock
    int32_t claimed = 0;                  // rows handed out; under the render lock
    std::once_flag rendererOnce;
    std::unique_ptr<FrameRenderer> renderer;   // built by the first render thread to need it

    // Sizes the ring for the frame's width and height, the readout's duration and `threads`
    // render threads, and takes its memory: throws std::bad_alloc when it cannot be had.
    void sizeRing(unsigned threads);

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

}   // namespace sim
}   // namespace orvantelle
