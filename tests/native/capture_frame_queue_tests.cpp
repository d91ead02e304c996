// The capture host's writer thread: frames written in the order handed over, one at a time, a
// hand-off that waits for the frame before it, and nothing handed over lost at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/writing/frame_queue.h"

namespace orvantelle {

namespace {

FrameJob job(const std::string& name, std::size_t cells = 4)
{
    FrameJob j;
    j.folder = "out";
    j.name = name;
    j.cells.assign(cells, 7);
    return j;
}

// A writer that holds each frame until the test lets it go.
class HeldWriter {
public:
    FrameWriteResult write(const FrameJob& j)
    {
        std::unique_lock<std::mutex> guard(lock_);
        ++started_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_ >= started_; });
        return {{j.name + ".fits"}, {}, {}};
    }
    void release()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ++released_;
        changed_.notify_all();
    }
    void waitForStart(int n)
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return started_ >= n; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int started_ = 0;
    int released_ = 0;
};

}   // namespace

TEST(FrameQueue, TheHandOffReturnsWhileTheFrameIsWrittenAndTheNextOneWaitsForIt)
{
    HeldWriter writer;
    std::atomic<int> notices{0};
    FrameQueue queue([&](const FrameJob& j) { return writer.write(j); }, [&] { ++notices; });
    EXPECT_FALSE(queue.busy());
    EXPECT_EQ(queue.submit(job("light_001")), 0u) << "returns with the first frame still being written";
    writer.waitForStart(1);
    EXPECT_TRUE(queue.busy());
    EXPECT_TRUE(queue.takeWritten().empty());

    std::atomic<bool> secondHandedOver{false};
    std::thread capture([&] {
        queue.submit(job("light_002"));
        secondHandedOver = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondHandedOver) << "a second frame waits: no more than two frames are held";
    writer.release();
    capture.join();
    EXPECT_TRUE(secondHandedOver);
    writer.release();
    queue.waitUntilIdle();
    EXPECT_FALSE(queue.busy());
    const std::vector<FrameQueue::Written> written = queue.takeWritten();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].number, 0u);
    EXPECT_EQ(written[0].result.written.at(0), "light_001.fits");
    EXPECT_EQ(written[1].number, 1u);
    EXPECT_EQ(written[1].result.written.at(0), "light_002.fits");
    // The notice comes once the writer is idle, so that the capture thread it wakes finds it so:
    // it may still be on its way when waitUntilIdle returns.
    for (int i = 0; i < 5000 && notices < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(queue.takeWritten().empty()) << "each result is given once";
}

TEST(FrameQueue, EveryFrameInOrderWhateverTheTimes)
{
    // Writes and hand-offs of random lengths: the results come in the order of the hand-offs,
    // one write at a time, and the frame handed over last is written before the queue ends.
    const uint32_t seed = 1812;
    std::mt19937 random(seed);
    std::vector<int> delaysMs;
    for (int i = 0; i < 40; ++i)
        delaysMs.push_back(static_cast<int>(random() % 4));
    std::vector<std::string> order;
    std::atomic<int> writing{0};
    std::atomic<int> mostAtOnce{0};
    {
        std::vector<FrameQueue::Written> written;
        FrameQueue queue(
            [&](const FrameJob& j) {
                const int now = ++writing;
                mostAtOnce = std::max(mostAtOnce.load(), now);
                std::this_thread::sleep_for(std::chrono::milliseconds(j.cells.size() % 4));
                order.push_back(j.name);
                --writing;
                return FrameWriteResult{{j.name}, {}, {}};
            },
            nullptr);
        for (std::size_t i = 0; i < delaysMs.size(); ++i) {
            queue.submit(job("frame_" + std::to_string(i), static_cast<std::size_t>(delaysMs[i])));
            std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[(i + 7) % delaysMs.size()]));
            for (FrameQueue::Written& w : queue.takeWritten())
                written.push_back(std::move(w));
        }
        for (std::size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(written[i].number, i) << "seed " << seed;
    }   // the queue ends here: the last frame is written first
    ASSERT_EQ(order.size(), delaysMs.size()) << "seed " << seed;
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], "frame_" + std::to_string(i)) << "seed " << seed;
    EXPECT_EQ(mostAtOnce, 1) << "seed " << seed;
}

TEST(FrameQueue, AWriterThatThrowsLosesItsFrameNotTheRun)
{
    FrameQueue queue(
        [](const FrameJob& j) -> FrameWriteResult {
            if (j.name == "light_002")
                throw std::runtime_error("no memory for the file");
            return {{j.name + ".fits"}, {}, {}};
        },
        nullptr);
    for (const char* name : {"light_001", "light_002", "light_003"})
        queue.submit(job(name));
    queue.waitUntilIdle();
    const std::vector<FrameQueue::Written> written = queue.takeWritten();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_TRUE(written[0].result.error.empty());
    EXPECT_TRUE(written[1].result.written.empty());
    EXPECT_EQ(written[1].result.error, "cannot write the frame out\\light_002: no memory for the file");
    EXPECT_TRUE(written[2].result.error.empty());
}
}   // namespace orvantelle
