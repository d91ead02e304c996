// Whatever the host calls and whatever the driver answers, a trace replays identically: the
// plug-in's own conversations (connection, exposure, readout) run against a driver that answers
// at random, their trace is read back, its host calls recognised and run again with the replay
// driver's rule answering, and the second trace must equal the first line for line.
//
// Seeds: ORVANTELLE_REPLAY_SEED=<n> runs that one seed, otherwise a fixed set; a failure names
// its seed so that it replays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "driver_link/connection.h"
#include "driver_link/exposure.h"
#include "driver_link/readout_conversation.h"
#include "interface/driver_protocol.h"
#include "readout_memory_capture.h"
#include "replay/recorded_session.h"
#include "replay/replay_driver_core.h"
#include "replay/trace_compare.h"
#include "tests/common/test_seeds.h"
#include "trace_capture.h"

namespace orvantelle {

namespace {

using Texts = std::vector<std::string>;

constexpr int32_t kWindow = 8;   // the host's window, both times: 8 x 8 at binning 1

// Replies a camera interface might give, and some it should not: refusals, odd counts, texts
// with line breaks or longer than a slot, statuses that are almost right.
class RandomDriver {
public:
    explicit RandomDriver(uint32_t seed) : random_(seed) {}

    void answer(const std::string& command, DriverBlock& reply)
    {
        Texts texts;
        std::optional<int32_t> count;
        if (command == "CCDStatus") {
            texts = pollReply();
        } else if (chance(8)) {
            texts = {"FAILED", "refused at random"};
            count = pick({1, 2, 3});
        } else if (command == "AbortExposure") {
            texts = abortReply(count);
        } else {
            texts = {pick({"SUCCES", "SUCCES", "", "FAILED ", "OK"})};
            const int more = static_cast<int>(random_() % 5);
            for (int i = 0; i < more; ++i)
                texts.push_back(dataText());
            if (chance(10))
                count = pick({0, -1, 150});
        }
        // A poll's camera state is read from slot 2 whatever the count, and a poll traces only
        // its reply lines: a count other than the texts' would hide a state the trace must show.
        const int placed = std::min<int>(static_cast<int>(texts.size()), kMaxBlockStrings);
        for (int i = 0; i < placed; ++i) {
            const std::string& t = texts[static_cast<size_t>(i)];
            if (t.size() < static_cast<size_t>(kBlockTextSize)) {
                std::memcpy(reply.text[i], t.c_str(), t.size() + 1);
            } else {
                owned_.push_back(t);   // a driver may point a slot at a text of its own
                reply.text[i] = owned_.back().data();
            }
        }
        reply.count = count.value_or(placed);
    }

private:
    bool chance(int oneIn) { return random_() % static_cast<uint32_t>(oneIn) == 0; }

    template <typename T>
    T pick(std::initializer_list<T> values)
    {
        return *(values.begin() + random_() % values.size());
    }

    Texts pollReply()
    {
        // A successful poll always names a state: a trace cannot tell a successful poll without
        // any reply line from a failed one, and such a poll stands for a failure in a replay.
        if (chance(12))
            return {pick({"FAILED", "SUCCESS", "succes", ""})};
        return {"SUCCES",
                pick({"EXPOSURE_in_PROGRESS", "EXPOSURE_COMPLETED", "EXPOSURE_COMPLETED", "Idle", "READOUT_in_PROGRESS",
                      "READOUT_in_PROGRESS", "Idle ", "busy"})};
    }

    Texts abortReply(std::optional<int32_t>& count)
    {
        Texts texts = {"SUCCES"};
        if (chance(6))
            texts[0] = "TimeDone = " + std::to_string(static_cast<int32_t>(random_()) % 100000);
        const int strings = static_cast<int>(random_() % 4);
        for (int i = 0; i < strings; ++i) {
            if (chance(2))
                texts.push_back("TimeDone = " + std::to_string(static_cast<int32_t>(random_())));
            else if (chance(2))
                texts.push_back(pick({"TimeDone", "TimeDone = 12 ms", "TimeDone=0x10", "TimeDone = a=b", "x=y"}));
            else
                texts.push_back(dataText());
        }
        if (chance(5))
            count = static_cast<int32_t>(random_() % 6);
        return texts;
    }

    std::string dataText()
    {
        switch (random_() % 8) {
        case 0:
            return "InfoCCD_NAME = " + std::string(pick({"Cam", "  padded  ", "two\r\nlines", "a=b"}));
        case 1:
            return std::string("InfoCCD_HasEmbeddedShutter = ") + pick({"TRUE", "True", "FALSE"});
        case 2:
            return "InfoCCD_PixelsSizeX = " + std::to_string(static_cast<int32_t>(random_()));
        case 3:
            return std::string("InfoCCD_PixelsSizeY = ") + pick({"9000", "nine", "0x10", ""});
        case 4:
            return "WidthPixels = " + std::to_string(random_() % 5000);
        case 5:
            return "HeightPixels = " + std::string(pick({"512", "-3", "  7"}));
        case 6:
            return std::string(1500, 'L');   // longer than a slot's buffer
        default:
            return "key = value\twith a tab\nand a bare line feed";
        }
    }

    std::mt19937 random_;
    std::deque<std::string> owned_;
};

enum class Call { Open, Start, Stop, Read };

// The plug-in's conversations with one host: the same calls, the same window, either driver.
class HostRun {
public:
    // The command as the driver reads it: its name, then its parameters.
    using Answer = std::function<void(const std::vector<std::string_view>& command, DriverBlock& reply)>;

    explicit HostRun(Answer answer) : answer_(std::move(answer)) {}

    // Runs `call` and tells how many trace lines it wrote.
    size_t run(Call call)
    {
        gRun = this;
        const size_t before = capturedTraceLines().size();
        switch (call) {
        case Call::Open:
            openConnection(state_, kPlatform);
            // What the host sets after an open; none of it shows in the trace.
            state_.X1 = 1;
            state_.Y1 = 1;
            state_.X2 = kWindow;
            state_.Y2 = kWindow;
            state_.Binning = 1;
            state_.PoseSeconds = 0.5;
            break;
        case Call::Start:
            startPose(state_, fixedClock);
            break;
        case Call::Stop:
            stopPose(state_);
            break;
        case Call::Read: {
            cells_.assign(kWindow * kWindow, 0xA5A5);
            for (int32_t r = 0; r < kWindow; ++r)
                rows_[r] = cells_.data() + r * kWindow;
            uint16_t** table = rows_;
            lastRead_ = runReadout(state_, &table, kWindow, kWindow, [](int32_t) {});
            break;
        }
        }
        gRun = nullptr;
        return capturedTraceLines().size() - before;
    }

    bool lastRead() const { return lastRead_; }
    const std::vector<uint16_t>& cells() const { return cells_; }

private:
    static DateTimeWords fixedClock() { return {2024, 3, 9, 22, 15, 0, 0}; }

    static void ORV_STDCALL entry(DriverBlock* command, DriverBlock* reply)
    {
        gRun->answer_(protocol::commandWords(command), *reply);
    }

    static inline HostRun* gRun = nullptr;
    class Platform final : public ConnectionPlatform {
    public:
        void loadSettings(PluginSettings& settings) override
        {
            settings = kLoadTimeSettings;
            settings.Debug = 1;
        }
        void* loadLibrary() override { return &gRun; }
        DriverEntryFn resolveEntry(void*) override { return &entry; }
        void releaseLibrary(void*) override {}
    };
    static inline Platform kPlatform;

    Answer answer_;
    PluginState state_;
    std::vector<uint16_t> cells_;
    uint16_t* rows_[kWindow] = {};
    bool lastRead_ = false;
};

// Seeds 1 to 300.
std::vector<uint32_t> fixedSeeds()
{
    std::vector<uint32_t> fixed;
    for (uint32_t s = 1; s <= 300; ++s)
        fixed.push_back(s);
    return fixed;
}

std::string traceBytes(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += "20:00:00 " + line + "\r\n";
    return bytes;
}

}   // namespace

TEST(ReplayRoundTrip, AnyTraceReplaysIdentically)
{
    for (const uint32_t seed : seedsFrom("ORVANTELLE_REPLAY_SEED", fixedSeeds())) {
        std::mt19937 hostRandom(seed ^ 0x5EEDu);
        RandomDriver randomDriver(seed);
        std::vector<Call> calls = {Call::Open};
        const int more = 1 + static_cast<int>(hostRandom() % 12);
        for (int i = 0; i < more; ++i)
            calls.push_back(static_cast<Call>(hostRandom() % 4));

        // The recording: what the plug-in traced against the random driver.
        capturedTraceLines().clear();
        std::vector<HostCall> traced;
        {
            HostRun host([&](const std::vector<std::string_view>& command, DriverBlock& reply) {
                randomDriver.answer(std::string(command[0]), reply);
            });
            for (const Call call : calls)
                if (host.run(call) > 0)   // a call that traced nothing (no connection) sent nothing
                    traced.push_back(static_cast<HostCall>(call));
        }
        const std::string recordedBytes = traceBytes(capturedTraceLines());
        const TraceLog recorded = std::get<TraceLog>(parseTraceLog(recordedBytes));

        SessionRefusal refusal;
        const std::optional<RecordedSession> session = analyseSession(recorded, &refusal);
        ASSERT_TRUE(session) << "seed " << seed << ": refused at line " << refusal.line;
        std::vector<HostCall> recognised;
        for (const Conversation& c : session->conversations)
            recognised.push_back(c.call);
        EXPECT_EQ(recognised, traced) << "seed " << seed << "\n" << recordedBytes;

        // The replay: the recognised calls, answered by the replay driver's rule, its test pattern
        // written into the readout buffer (this build's addresses do not fit the command's 32 bits).
        capturedTraceLines().clear();
        ReplayDriverCore replayDriver(session->exchanges);
        std::vector<std::string> reports;
        {
            HostRun host([&](const std::vector<std::string_view>& command, DriverBlock& reply) {
                const DriverAnswer a = replayDriver.execute(command);
                if (a.report)
                    reports.push_back(*a.report);
                if (a.pattern)
                    writeTestPattern(static_cast<uint16_t*>(readoutMemoryRecord().lastObtained), a.pattern->frame);
                const std::vector<std::string>& texts = a.reply->texts;
                for (size_t i = 0; i < texts.size() && i < kMaxBlockStrings; ++i) {
                    if (texts[i].size() < static_cast<size_t>(kBlockTextSize))
                        std::memcpy(reply.text[i], texts[i].c_str(), texts[i].size() + 1);
                    else
                        reply.text[i] = const_cast<char*>(texts[i].c_str());
                }
                reply.count = a.reply->count;
            });
            for (const Conversation& c : session->conversations) {
                const int32_t patternsBefore = replayDriver.patternCount();
                host.run(static_cast<Call>(c.call));
                if (c.call != HostCall::ReadCcd || !host.lastRead() || replayDriver.patternCount() == patternsBefore)
                    continue;
                const std::optional<CellMismatch> bad =
                    firstCellMismatch(host.cells(), kWindow, kWindow, kWindow, testPatternValue);
                EXPECT_FALSE(bad) << "seed " << seed << ", readout at line " << c.line << ": "
                                  << describeCellMismatch(*bad);
            }
        }
        const TraceLog replayed = std::get<TraceLog>(parseTraceLog(traceBytes(capturedTraceLines())));
        const std::optional<TraceDifference> difference = firstDifference(recorded, replayed);
        EXPECT_FALSE(difference) << "seed " << seed << ": " << describeDifference(*difference) << recordedBytes;
        EXPECT_TRUE(reports.empty()) << "seed " << seed << ": " << reports.front();
        EXPECT_EQ(replayDriver.answered(), replayDriver.recorded()) << "seed " << seed;
        if (HasFailure())
            return;
    }
}
}   // namespace orvantelle
