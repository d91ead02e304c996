// The owners of readout buffers: one owner releases, the plug-in's holder keeps.
#include <gtest/gtest.h>

#include <utility>

#include "driver_link/readout_buffer.h"
#include "readout_memory_capture.h"

namespace orvantelle {

namespace {

class ReadoutBuffers : public ::testing::Test {
protected:
    void SetUp() override { readoutMemoryRecord() = ReadoutMemoryRecord{}; }
    void TearDown() override { readoutMemoryRecord().refuse = false; }
};

} // namespace

TEST_F(ReadoutBuffers, ReleasedWithItsOwner)
{
    {
        std::optional<ReadoutBuffer> b = ReadoutBuffer::obtain(1000);
        ASSERT_TRUE(b.has_value());
        ASSERT_NE(b->data(), nullptr);
        EXPECT_EQ(b->samples(), 1000u);
        EXPECT_EQ(readoutMemoryRecord().lastBytes, 2000u);
        b->data()[999] = 7;   // the last sample is there (the sanitizer would object otherwise)
        ReadoutBuffer moved = std::move(*b);
        EXPECT_EQ(b->data(), nullptr);
        EXPECT_EQ(readoutMemoryRecord().live, 1u);
    }
    EXPECT_EQ(readoutMemoryRecord().live, 0u);
}

TEST_F(ReadoutBuffers, NoSamplesNoBufferAndARefusalIsReported)
{
    std::optional<ReadoutBuffer> none = ReadoutBuffer::obtain(0);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->data(), nullptr);
    EXPECT_EQ(readoutMemoryRecord().live, 0u);

    readoutMemoryRecord().refuse = true;
    EXPECT_FALSE(ReadoutBuffer::obtain(10).has_value());
    EXPECT_FALSE(ReadoutBuffer::obtain(static_cast<size_t>(-1)).has_value()) << "bytes beyond size_t";
}

TEST_F(ReadoutBuffers, HeldUntilReleasedAll)
{
    HeldReadoutBuffers held;
    for (int i = 0; i < 3; ++i) {
        std::optional<ReadoutBuffer> b = ReadoutBuffer::obtain(64);
        ASSERT_TRUE(b.has_value());
        held.hold(std::move(*b));
    }
    held.hold(ReadoutBuffer());   // an empty one adds nothing
    EXPECT_EQ(held.count(), 3u);
    EXPECT_EQ(readoutMemoryRecord().live, 3u) << "held buffers stay when their first owners are gone";

    HeldReadoutBuffers moved = std::move(held);
    EXPECT_EQ(held.count(), 0u);
    EXPECT_EQ(moved.count(), 3u);
    moved.releaseAll();
    EXPECT_EQ(moved.count(), 0u);
    EXPECT_EQ(readoutMemoryRecord().live, 0u);
}

TEST_F(ReadoutBuffers, TheHolderReleasesWhatItHoldsWhenItGoes)
{
    {
        HeldReadoutBuffers held;
        std::optional<ReadoutBuffer> b = ReadoutBuffer::obtain(64);
        ASSERT_TRUE(b.has_value());
        held.hold(std::move(*b));
        EXPECT_EQ(readoutMemoryRecord().live, 1u);
    }
    // (The plug-in's own holder is never destroyed: the driver may write into a held buffer
    // after the library is gone.)
    EXPECT_EQ(readoutMemoryRecord().live, 0u) << "a holder that goes releases what it holds";
}
}   // namespace orvantelle
