// Whatever a host calls, in whatever order, nested or not: random sequences of exports against
// the camera simulator, with calls nested from a host timer while the readout waits (and while
// the configuration window runs). What is checked holds for every order, not a scripted answer:
// - no fault (one ends the program with the seed, the sequence and the step);
// - a readout writes nothing outside its w by h cells, into host rows that end at no-access
//   pages, and one that returns false writes nothing at all;
// - a readout that returns true delivers the simulator's model image of a frame that the
//   simulator held during the call (its window and binning, its exposure, its index);
// - the setters, start, stop and open answer as their rules say;
// - the end the getters report lies the exposure's length after its begin: the length asked at
//   the last start the plug-in took on (whatever the driver said), or the stop's "TimeDone";
// - private bytes and handles do not grow from the start of the sequences to their end.
// The simulator's refusals are learnt from the plug-in's own trace ("InitExposure Failed", the
// "TimeDone" line), which the settings switch on. CALL_SEQUENCES_SEED and CALL_SEQUENCES_COUNT
// choose the run; without them a fixed seed and a few hundred sequences (scripts/fuzz runs a
// long one with a random seed, printed so that a failure can be replayed).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_window_at_once.h"
#include "fault_report.h"
#include "guarded_image.h"
#include "host_handlers.h"
#include "interface/plugin_library.h"
#include "process_usage.h"
#include "simulator/sky_model.h"
#include "simulator_session.h"

namespace orvantelle {

namespace {

constexpr uint64_t kFixedSeed = 20240314;
constexpr int kDefaultSequences = 200;
constexpr int kMostNesting = 3;           // calls nested within nested calls, at most
constexpr int kMostNestedReadouts = 2;    // readouts running at once, the outer one included
constexpr double kMostGrowthKb = 768.0;   // well below one leaked buffer per sequence

uint64_t environmentNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(sim::splitMix64(state_) % n); }
    int32_t between(int32_t least, int32_t most)
    {
        return least + static_cast<int32_t>(below(static_cast<uint32_t>(most - least + 1)));
    }
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <typename T, size_t N>
    T pick(const T (&values)[N])
    {
        return values[below(N)];
    }

private:
    uint64_t state_;
};

// The trace log as it grows: what the plug-in wrote since the last look.
class TraceFollower {
public:
    std::string newText()
    {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (!in || size < offset_) {
            offset_ = 0;
            return {};
        }
        std::string text(static_cast<size_t>(size - offset_), '\0');
        in.seekg(offset_);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        offset_ = size;
        return text;
    }

private:
    std::string path_ = hostFolder() + "SpyOrvantelle.log";   // the current folder is the host's
    std::streamoff offset_ = 0;
};

// The value of the last "TimeDone = <seconds> s." line in the text, in milliseconds.
std::optional<int64_t> timeDoneMs(const std::string& text)
{
    const std::string key = "TimeDone = ";
    const size_t at = text.rfind(key);
    if (at == std::string::npos)
        return std::nullopt;
    std::string number = text.substr(at + key.size(), text.find(" s.", at) - at - key.size());
    for (char& c : number)
        if (c == ',')
            c = '.';   // the user's decimal separator, whichever it is
    return static_cast<int64_t>(std::llround(std::strtod(number.c_str(), nullptr) * 1000.0));
}

// The waits of a readout, where a host's handlers may run.
enum class Wait { Exposure, Readout, Last, Any };

enum class Action {
    Window,
    Binning,
    Pose,
    Shutter,
    Start,
    Stop,
    Readout,
    Open,
    OpenRefused,
    CfgWindow,
    Getters,
    HourServer
};

const char* actionName(Action a)
{
    constexpr const char* kNames[] = {"PluginSetWindow",
                                      "PluginSetBinning",
                                      "PluginSetPose",
                                      "a shutter call",
                                      "PluginStartPose",
                                      "PluginStopPose",
                                      "PluginReadCCD",
                                      "PluginOpen",
                                      "PluginOpen (the driver refuses)",
                                      "PluginShowCfgWindow",
                                      "the date and time getters",
                                      "PluginSetHourServer"};
    return kNames[static_cast<int>(a)];
}

// How often each call comes, at the top and from the timer. Readouts are the slow ones: each
// costs at least two 100 ms waits.
struct Weighted {
    Action action;
    uint32_t weight;
};
constexpr Weighted kTopLevel[] = {
    {Action::Window, 14},     {Action::Binning, 8},   {Action::Pose, 8},    {Action::Shutter, 4},
    {Action::Start, 16},      {Action::Stop, 7},      {Action::Readout, 9}, {Action::Open, 4},
    {Action::OpenRefused, 4}, {Action::CfgWindow, 2}, {Action::Getters, 4}, {Action::HourServer, 3},
};
constexpr Weighted kNested[] = {
    {Action::Window, 12},     {Action::Binning, 6},   {Action::Pose, 4},    {Action::Shutter, 3},
    {Action::Start, 16},      {Action::Stop, 10},     {Action::Readout, 8}, {Action::Open, 5},
    {Action::OpenRefused, 5}, {Action::CfgWindow, 3}, {Action::Getters, 3}, {Action::HourServer, 3},
};

template <size_t N>
Action pickWeighted(Random& random, const Weighted (&table)[N])
{
    uint32_t total = 0;
    for (const Weighted& w : table)
        total += w.weight;
    uint32_t at = random.below(total);
    for (const Weighted& w : table) {
        if (at < w.weight)
            return w.action;
        at -= w.weight;
    }
    return table[0].action;
}

// A readout in progress: the frames the simulator held at some point of it.
struct OpenReadout {
    std::vector<sim::FrameRequest> frames;
};

class HostSession {
public:
    HostSession(PluginLibrary& plugin, uint64_t seed, int sequences)
        : plugin_(plugin), seed_(seed), cfgWindowBudget_(1 + sequences / 40)
    {
        scene_ = sim::makeScene(kSimulatorWidth, kSimulatorHeight);
    }

    // One sequence: a few calls at the top; the timer nests a few more in the waits.
    void runSequence(int index)
    {
        random_ = Random(seed_ * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(index));
        sequence_ = index;
        nestedBudget_ = static_cast<int>(random_.below(6));
        const UINT period = 10 + random_.below(50);
        handlers_.every(period, [this] { maybeNest(); });
        const int steps = 2 + static_cast<int>(random_.below(5));
        for (step_ = 0; step_ < steps && !::testing::Test::HasFatalFailure(); ++step_)
            perform(pickWeighted(random_, kTopLevel));
        handlers_.stopTicks();
    }

    // Every kind of call once, the timer nesting into the readout, so that whatever the platform
    // allocates on first use is there before the usage is first taken.
    void warmUp()
    {
        sequence_ = -1;
        random_ = Random(seed_);
        const Action all[] = {Action::Open,        Action::Window,    Action::Binning, Action::Pose,
                              Action::Shutter,     Action::Start,     Action::Readout, Action::Stop,
                              Action::OpenRefused, Action::CfgWindow, Action::Getters, Action::HourServer,
                              Action::Start,       Action::Readout};
        nestedBudget_ = 3;
        handlers_.every(15, [this] { maybeNest(); });
        for (step_ = 0; step_ < static_cast<int>(std::size(all)); ++step_)
            perform(all[step_]);
        handlers_.stopTicks();
    }

    // An open and a readout with nothing nested: buffers that failed readouts left with the
    // driver are released at its first poll, so that none is counted as growth.
    void settle()
    {
        sequence_ = -2;
        nestedBudget_ = 0;
        perform(Action::Open);
        doReadout(16, 16);
    }

    std::string where() const
    {
        std::ostringstream out;
        out << "seed " << seed_ << ", sequence " << sequence_ << ", step " << step_ << ", nesting " << nesting_;
        return out.str();
    }
    const std::string& lastCall() const { return lastCall_; }
    int readouts() const { return readouts_; }
    int trueReadouts() const { return trueReadouts_; }
    int nestedCalls() const { return nestedCalls_; }
    std::string nestedByWait() const
    {
        return std::to_string(nestedByWait_[0]) + " in an exposure wait, " + std::to_string(nestedByWait_[1])
            + " in a readout wait, " + std::to_string(nestedByWait_[2]) + " in a last wait, "
            + std::to_string(nestedByWait_[3]) + " in the configuration window";
    }
    // Where the time went, by the kind of call made at the top (nested calls included in it).
    std::string timeByAction() const
    {
        std::string text;
        for (int a = 0; a < kActions; ++a)
            if (msByAction_[a] >= 500)
                text += std::string(text.empty() ? "" : ", ") + actionName(static_cast<Action>(a)) + " "
                    + std::to_string(static_cast<double>(msByAction_[a] / 100) / 10.0).substr(0, 4) + " s";
        return text;
    }

private:
    struct PluginShadow {
        bool connected = false;   // an open has succeeded
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, binning = 0;
        int32_t xSize = 0, ySize = 0;
        double poseSeconds = 0.0;
        uint8_t shutterMode = 0;
    };

    // Which wait of the outer readout the thread is in, from the plug-in's trace: before its
    // "StartReadoutCCD" the exposure wait; after it, the readout wait while the last poll said
    // the readout is in progress, else the last wait. (Only where nested calls are aimed.)
    Wait currentWait()
    {
        if (readoutDepth_ == 0)
            return Wait::Any;
        readoutText_ += readoutTrace_.newText();
        const size_t start = readoutText_.rfind("Send StartReadoutCCD");
        if (start == std::string::npos)
            return Wait::Exposure;
        const size_t state = readoutText_.rfind("ParamOut1 = ");
        if (state != std::string::npos && state > start
            && readoutText_.compare(state + 12, 19, "READOUT_in_PROGRESS") == 0)
            return Wait::Readout;
        return Wait::Last;
    }

    void maybeNest()
    {
        if (waiting_ == 0 || nestedBudget_ <= 0 || nesting_ >= kMostNesting || !random_.chance(60))
            return;
        const Wait wait = currentWait();
        if (aimedWait_ != Wait::Any && wait != aimedWait_)
            return;
        --nestedBudget_;
        ++nestedCalls_;
        ++nestedByWait_[static_cast<int>(wait)];
        ++nesting_;
        perform(pickWeighted(random_, kNested));
        --nesting_;
    }

    void perform(Action action)
    {
        // A nested call's names stand only while it runs.
        const std::string outerCall = lastCall_;
        const std::string outerFault = faultText_;
        lastCall_ = std::string(actionName(action)) + " (" + where() + ")";
        faultText_ = "during " + lastCall_;
        reportFaults(faultText_.c_str());
        const ULONGLONG began = GetTickCount64();
        run(action);
        if (nesting_ == 0)
            msByAction_[static_cast<int>(action)] += GetTickCount64() - began;
        lastCall_ = outerCall;
        faultText_ = outerFault;
        reportFaults(faultText_.c_str());
    }

    void run(Action action)
    {
        switch (action) {
        case Action::Window:
            doWindow();
            break;
        case Action::Binning:
            doBinning();
            break;
        case Action::Pose:
            doPose();
            break;
        case Action::Shutter:
            doShutter();
            break;
        case Action::Start:
            doStart();
            break;
        case Action::Stop:
            doStop();
            break;
        case Action::Readout:
            if (readoutDepth_ < kMostNestedReadouts)
                doReadout(randomLimit(kSimulatorWidth + 40), randomLimit(kSimulatorHeight + 20));
            break;
        case Action::Open:
            doOpen(true);
            break;
        case Action::OpenRefused:
            doOpen(false);
            break;
        case Action::CfgWindow:
            doCfgWindow();
            break;
        case Action::Getters:
            doGetters();
            break;
        case Action::HourServer:
            doHourServer();
            break;
        }
    }

    int32_t randomLimit(int32_t most)
    {
        switch (random_.below(8)) {
        case 0:
            return 0;
        case 1:
            return -random_.between(1, 5);
        case 2:
            return random_.between(1, 4);
        default:
            return random_.between(1, most);
        }
    }

    // A window inside the sensor most of the time, else one of the ways a window is wrong.
    void doWindow()
    {
        int32_t x1, y1, x2, y2;
        if (random_.chance(75)) {
            const int32_t w = random_.chance(40) ? random_.between(2, 24) : random_.between(2, kSimulatorWidth);
            const int32_t h = random_.chance(40) ? random_.between(2, 24) : random_.between(2, kSimulatorHeight);
            x1 = random_.between(1, kSimulatorWidth - w + 1);
            y1 = random_.between(1, kSimulatorHeight - h + 1);
            x2 = x1 + w - 1;
            y2 = y1 + h - 1;
        } else {
            const int32_t wrong[][4] = {
                {0, 1, 10, 10},
                {1, 1, kSimulatorWidth + 1, 10},
                {5, 1, 5, 10},
                {1, 7, 10, 7},
                {10, 20, 5, 30},
                {-3, 1, 10, 10},
                {1, 1, 10, kSimulatorHeight + 1},
                {std::numeric_limits<int32_t>::min(), 1, 2, 2},
                {1, 1, std::numeric_limits<int32_t>::max(), 2},
            };
            const auto& w = wrong[random_.below(static_cast<uint32_t>(std::size(wrong)))];
            x1 = w[0], y1 = w[1], x2 = w[2], y2 = w[3];
        }
        const bool want = x1 >= 1 && x1 < x2 && x2 <= shadow_.xSize && y1 >= 1 && y1 < y2 && y2 <= shadow_.ySize;
        const Boolean got = plugin_.PluginSetWindow(x1, y1, x2, y2);
        EXPECT_EQ(got, want ? 1 : 0) << "window " << x1 << "," << y1 << " to " << x2 << "," << y2 << ": " << lastCall_;
        if (got == 1)
            shadow_.x1 = x1, shadow_.y1 = y1, shadow_.x2 = x2, shadow_.y2 = y2;
    }

    void doBinning()
    {
        const int32_t values[] = {1, 2, 3, 4, 1, 2, 0, -1, 5, 257};
        const int32_t b = random_.pick(values);
        const Boolean got = plugin_.PluginSetBinning(b);
        EXPECT_EQ(got, b >= 1 && b <= 4 ? 1 : 0) << "binning " << b << ": " << lastCall_;
        if (got == 1)
            shadow_.binning = b;
    }

    // Short exposures only among the values accepted: a long one would hold the run for its
    // length. Refused values of every kind.
    void doPose()
    {
        double t;
        if (random_.chance(75)) {
            t = random_.chance(25) ? 0.0001 : random_.between(1, 30) / 1000.0;
        } else {
            const double wrong[] = {0.0,       -0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                                    50331.646, 1.0e9};
            t = random_.pick(wrong);
        }
        const bool want = t > 0.0 && t <= 50331.645;
        const Boolean got = plugin_.PluginSetPose(t);
        EXPECT_EQ(got, want ? 1 : 0) << "exposure " << t << " s: " << lastCall_;
        if (got == 1)
            shadow_.poseSeconds = t;
    }

    void doShutter()
    {
        switch (random_.below(3)) {
        case 0:
            plugin_.PluginShutterClosed();
            shadow_.shutterMode = 2;
            break;
        case 1:
            plugin_.PluginShutterSynchro();
            shadow_.shutterMode = 0;
            break;
        default:
            plugin_.PluginShutterOpen();
            break;   // changes nothing
        }
    }

    void frameChanged(const sim::FrameRequest& frame)
    {
        frame_ = frame;
        for (OpenReadout* readout : openReadouts_)
            readout->frames.push_back(frame);
    }

    void doStart()
    {
        trace_.newText();
        const Boolean got = plugin_.PluginStartPose();
        EXPECT_EQ(got, shadow_.connected ? 1 : 0) << lastCall_;
        // Taken on, the start times the exposure asked for, whatever the driver answered.
        if (got == 1)
            spanMs_ = std::llround(shadow_.poseSeconds * 1000.0);
        const std::string text = trace_.newText();
        if (got != 1 || text.find("Send InitExposure") == std::string::npos
            || text.find("InitExposure Failed") != std::string::npos)
            return;
        sim::FrameRequest frame;
        frame.x1 = shadow_.x1, frame.x2 = shadow_.x2, frame.y1 = shadow_.y1, frame.y2 = shadow_.y2;
        frame.binX = frame.binY = shadow_.binning;
        frame.exposedMs = static_cast<int64_t>(std::nearbyint(shadow_.poseSeconds * 1000.0));
        frame.shutterOpen = shadow_.shutterMode == 0;
        frame.seed = kSimulatorSeed;
        frame.frameIndex = ++framesSinceOpen_;
        frameChanged(frame);
    }

    void doStop()
    {
        trace_.newText();
        const Boolean got = plugin_.PluginStopPose();
        // Once open, the simulator never refuses an abort.
        EXPECT_EQ(got, shadow_.connected ? 1 : 0) << lastCall_;
        const std::optional<int64_t> done = timeDoneMs(trace_.newText());
        // Counted from the last start's begin; before any start there is no begin to count from.
        if (got == 1 && done && spanMs_)
            spanMs_ = *done;
        if (got == 1 && done && frame_) {
            sim::FrameRequest frame = *frame_;
            frame.exposedMs = *done;
            frameChanged(frame);
        }
    }

    void doOpen(bool good)
    {
        writeSettings(good);
        const Boolean got = plugin_.PluginOpen();
        writeSettings(true);
        EXPECT_EQ(got, good ? 1 : 0) << lastCall_;
        shadow_.shutterMode = 0;   // every open, failed or not, starts with the shutter following
        if (got == 1) {
            shadow_.connected = true;
            shadow_.xSize = kSimulatorWidth;
            shadow_.ySize = kSimulatorHeight;
            framesSinceOpen_ = 0;   // the simulator starts afresh: its frames count from 1 again
        }
    }

    void doCfgWindow()
    {
        // Under a display without a window manager, hiding a window waits two seconds for a
        // manager that never answers: a few windows per run, or the run is all waiting.
        if (cfgWindowBudget_ <= 0)
            return doGetters();
        --cfgWindowBudget_;
        ++waiting_;   // the window's modal run dispatches the thread's messages
        const Boolean got = showCfgWindowClosedAtOnce([this] { return plugin_.PluginShowCfgWindow(); });
        --waiting_;
        EXPECT_EQ(got, 1) << lastCall_;
    }

    // Any time source, or none (the plug-in then takes the PC's clock): the next start's begin.
    void doHourServer()
    {
        const TimeSourceRoutine sources[] = {kMidnightTimeSource, kEveningTimeSource, kLocalTimeSource, nullptr};
        plugin_.PluginSetHourServer(random_.pick(sources));
    }

    // The instant of date words y, m, d and time words h, min, s, ms, in milliseconds.
    static int64_t instantMs(const uint16_t (&date)[4], const uint16_t (&time)[4])
    {
        using namespace std::chrono;
        const sys_days day{year{date[0]} / month{date[1]} / std::chrono::day{date[2]}};
        return duration_cast<milliseconds>(day.time_since_epoch()).count()
            + ((int64_t{time[0]} * 60 + time[1]) * 60 + time[2]) * 1000 + time[3];
    }

    // Null for some words: no fault, and every other word as the full call gives it. The end
    // lies the length of the last exposure after the begin.
    void doGetters()
    {
        using Words = uint16_t* [4];
        struct Getter {
            int words;
            std::function<void(Words&)> call;
        };
        const Getter getters[] = {
            {3, [&](Words& w) { plugin_.PluginGetCCDDateBegin(w[0], w[1], w[2]); }},
            {4, [&](Words& w) { plugin_.PluginGetCCDTimeBegin(w[0], w[1], w[2], w[3]); }},
            {3, [&](Words& w) { plugin_.PluginGetCCDDateEnd(w[0], w[1], w[2]); }},
            {4, [&](Words& w) { plugin_.PluginGetCCDTimeEnd(w[0], w[1], w[2], w[3]); }},
        };
        uint16_t reported[4][4] = {};   // each getter's words from its full call
        for (size_t g = 0; g < std::size(getters); ++g) {
            const Getter& get = getters[g];
            const uint32_t nulls = random_.below(16);
            uint16_t(&full)[4] = reported[g];
            uint16_t some[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
            Words all = {full, full + 1, full + 2, full + 3};
            Words partly;
            for (int i = 0; i < 4; ++i)
                partly[i] = (nulls >> i & 1) ? nullptr : some + i;
            get.call(all);
            get.call(partly);
            for (int i = 0; i < get.words; ++i) {
                if (partly[i] != nullptr) {
                    EXPECT_EQ(some[i], full[i]) << "word " << i << " with null words " << nulls << ": " << lastCall_;
                }
            }
        }
        if (!spanMs_)
            return;
        const auto words = [&](int g) {
            std::ostringstream out;
            out << reported[g][0] << "-" << reported[g][1] << "-" << reported[g][2] << " " << reported[g + 1][0] << ":"
                << reported[g + 1][1] << ":" << reported[g + 1][2] << "." << reported[g + 1][3];
            return out.str();
        };
        EXPECT_EQ(instantMs(reported[2], reported[3]) - instantMs(reported[0], reported[1]), *spanMs_)
            << "the end less the begin, in ms (begin " << words(0) << ", end " << words(2) << "): " << lastCall_;
    }

    void doReadout(int32_t maxWidth, int32_t maxHeight)
    {
        const PluginShadow atCall = shadow_;
        GuardedImage image(maxWidth, maxHeight);
        ASSERT_TRUE(image.ready()) << lastCall_;
        const std::string call =
            lastCall_ + ", limits " + std::to_string(maxWidth) + " by " + std::to_string(maxHeight);
        // The calls nested in this readout are aimed at one of its waits, or at any.
        if (readoutDepth_ == 0) {
            const Wait aims[] = {Wait::Exposure, Wait::Readout, Wait::Readout, Wait::Last, Wait::Any};
            aimedWait_ = random_.pick(aims);
            readoutTrace_ = TraceFollower();
            readoutTrace_.newText();   // from here on
            readoutText_.clear();
        }
        OpenReadout readout;
        if (frame_)
            readout.frames.push_back(*frame_);
        openReadouts_.push_back(&readout);
        ++readoutDepth_;
        ++waiting_;
        const Boolean got = plugin_.PluginReadCCD(image.reference(), maxWidth, maxHeight);
        --waiting_;
        --readoutDepth_;
        if (readoutDepth_ == 0)
            aimedWait_ = Wait::Any;
        openReadouts_.pop_back();
        ++readouts_;

        if (!atCall.connected || atCall.binning < 1) {
            EXPECT_EQ(got, 0) << "no open or no binning yet: " << call;
            if (got == 1)
                return;
        }
        if (got != 1) {
            EXPECT_EQ(image.checkUntouched(), "") << "a readout that failed wrote into the rows: " << call;
            return;
        }
        ++trueReadouts_;
        // The host's cells: its window and binning at the call, cut to its limits and the frame.
        const int64_t hostW =
            std::max<int64_t>(0, std::min<int64_t>((int64_t{atCall.x2} - atCall.x1 + 1) / atCall.binning, maxWidth));
        const int64_t hostH =
            std::max<int64_t>(0, std::min<int64_t>((int64_t{atCall.y2} - atCall.y1 + 1) / atCall.binning, maxHeight));
        std::string differences;
        for (const sim::FrameRequest& frame : readout.frames) {
            const int32_t w = static_cast<int32_t>(std::min<int64_t>(hostW, sim::frameWidth(frame)));
            const int32_t h = static_cast<int32_t>(std::min<int64_t>(hostH, sim::frameHeight(frame)));
            const std::vector<uint16_t> want = modelCells(scene_, frame, w, h);
            const std::string difference =
                image.check(w, h, [&](int32_t r, int32_t c) { return want[static_cast<size_t>(r) * w + c]; });
            if (difference.empty())
                return;
            differences += "\n  frame " + std::to_string(frame.frameIndex) + " (" + std::to_string(frame.x1) + ".."
                + std::to_string(frame.x2) + " x " + std::to_string(frame.y1) + ".." + std::to_string(frame.y2)
                + ", binning " + std::to_string(frame.binX) + ", " + std::to_string(frame.exposedMs)
                + " ms): " + difference;
        }
        ADD_FAILURE() << "a readout returned true without any frame of the simulator's in the rows: " << call
                      << (readout.frames.empty() ? "\n  (the simulator had accepted no exposure)" : differences);
    }

public:
    // The trace on: it tells what the simulator refused. The simulator's default read speed:
    // its readouts then last long enough (some tens of milliseconds) to be polled while in
    // progress, past the time the trace lines take.
    static constexpr int32_t kReadSpeed = 4;
    static void writeSettings(bool good) { writePluginSettings(good ? 10 : 300, true, kReadSpeed); }

private:
    PluginLibrary& plugin_;
    uint64_t seed_;
    Random random_{0};
    sim::Scene scene_;
    HostHandlers handlers_;
    TraceFollower trace_;
    PluginShadow shadow_;
    std::optional<sim::FrameRequest> frame_;   // the simulator's last accepted exposure
    std::optional<int64_t> spanMs_;            // the end less the begin the getters report, once started
    uint64_t framesSinceOpen_ = 0;
    std::vector<OpenReadout*> openReadouts_;
    int sequence_ = 0;
    int step_ = 0;
    int nesting_ = 0;
    int nestedBudget_ = 0;
    Wait aimedWait_ = Wait::Any;
    TraceFollower readoutTrace_;
    std::string readoutText_;
    int nestedByWait_[4] = {};
    int waiting_ = 0;   // inside a call that dispatches the thread's messages
    int readoutDepth_ = 0;
    int readouts_ = 0;
    int trueReadouts_ = 0;
    int nestedCalls_ = 0;
    int cfgWindowBudget_;
    std::string lastCall_;
    std::string faultText_;
    static constexpr int kActions = static_cast<int>(Action::HourServer) + 1;
    ULONGLONG msByAction_[kActions] = {};
};

TEST(CallSequences, InvariantsHoldForEveryOrder)
{
    const uint64_t seed = environmentNumber("CALL_SEQUENCES_SEED", kFixedSeed);
    const int count = static_cast<int>(environmentNumber("CALL_SEQUENCES_COUNT", kDefaultSequences));
    std::printf("[ sequences ] seed %llu, %d sequences (CALL_SEQUENCES_SEED=%llu replays them)\n",
                static_cast<unsigned long long>(seed), count, static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    PluginLibrary plugin;
    ASSERT_TRUE(loadWithTheSimulator(plugin, kMidnightTimeSource, true, HostSession::kReadSpeed)) << plugin.error();
    HostSession host(plugin, seed, count);
    ASSERT_NO_FATAL_FAILURE(host.warmUp());
    ASSERT_NO_FATAL_FAILURE(host.settle());
    const ProcessUsage start = processUsageNow();
    const ULONGLONG began = GetTickCount64();

    for (int i = 0; i < count; ++i) {
        host.runSequence(i);
        // The first sequence that fails is the one to replay: the run stops there.
        if (::testing::Test::HasFailure())
            FAIL() << "stopped at the first sequence that failed: " << host.where();
    }
    ASSERT_NO_FATAL_FAILURE(host.settle());
    const ProcessUsage end = processUsageNow();
    const double seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;

    const double growthKb = (static_cast<double>(end.privateBytes) - static_cast<double>(start.privateBytes)) / 1024.0;
    std::printf("[ sequences ] %d sequences in %.1f s: %d readouts (%d true), %d calls nested from the timer (%s)\n",
                count, seconds, host.readouts(), host.trueReadouts(), host.nestedCalls(), host.nestedByWait().c_str());
    std::printf("[ sequences ] time by call: %s\n", host.timeByAction().c_str());
    std::printf("[ sequences ] private bytes %zu -> %zu (%+.0f KB; %s), handles %lu -> %lu (%s)\n", start.privateBytes,
                end.privateBytes, growthKb, end.privateSource, static_cast<unsigned long>(start.handles),
                static_cast<unsigned long>(end.handles), end.handleSource);
    EXPECT_LT(growthKb, kMostGrowthKb) << "private bytes grew over the run (seed " << seed << ")";
    EXPECT_LE(end.handles, start.handles) << "handles grew over the run (seed " << seed << ")";
}

}   // namespace
}   // namespace orvantelle
