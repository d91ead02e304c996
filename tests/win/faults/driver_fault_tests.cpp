// Every command of the connection, exposure and readout conversations answered by a faulty
// driver: "FAILED", an empty or null status, null data slots, reply counts of -1, 0 and 1000,
// and texts that fill a whole 1023-character slot. Each case loads the plug-in afresh and
// checks what the host sees: the export's result, which commands were sent after the fault,
// the properties or timestamps, and the host's rows, which a failed readout must not touch.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "driver_script.h"
#include "fault_support.h"
#include "test_driver_api.h"

namespace orvantelle {

namespace {

using Texts = std::vector<std::string>;

enum class Fault { Failed, EmptyStatus, NullStatus, NullData, CountMinusOne, CountZero, Count1000, LongTexts, LongStatus };

// How the plug-in must take each fault. A status other than "FAILED" is a success for every
// command but "CCDStatus", which needs exactly "SUCCES". The scans read the strings 1..count
// (at most 100); the camera state is slot 2 whatever the count.
struct FaultRow {
    Fault fault;
    const char* name;
    bool failsCommand;   // judged by ReplyFailed
    bool failsPoll;      // "CCDStatus", judged by ReplySucceeded
    bool dataRead;       // the reply's keys reach the plug-in's state
    bool stateRead;      // "CCDStatus": the camera state in slot 2 is recognised
};

constexpr FaultRow kFaults[] = {
    {Fault::Failed, "status FAILED", true, true, false, false},
    {Fault::EmptyStatus, "empty status", false, true, true, false},
    {Fault::NullStatus, "null status slot", false, true, true, false},
    {Fault::NullData, "null data slots", false, false, false, false},
    {Fault::CountMinusOne, "count -1", false, false, false, true},
    {Fault::CountZero, "count 0", false, false, false, true},
    {Fault::Count1000, "count 1000", false, false, true, true},
    {Fault::LongTexts, "data texts of 1023 characters", false, false, true, false},
    {Fault::LongStatus, "status of 1023 characters", false, true, true, false},
};

constexpr size_t kSlotText = 1023;

// A text made 1023 characters long without changing its value: blanks after its "=", which
// the value extraction trims; without "=" (a camera state) blanks at its end, which make it
// another state.
std::string padded(const std::string& text)
{
    std::string out = text;
    const size_t equals = out.find('=');
    const size_t at = equals == std::string::npos ? out.size() : equals + 1;
    out.insert(at, kSlotText - std::min(kSlotText, out.size()), ' ');
    return out;
}

// The reply of a faulty driver, built from the good one (status first).
struct FaultyReply {
    Texts texts;          // kept alive for TD_QueueReply, which copies them
    TdReply reply{};
};

std::unique_ptr<FaultyReply> faulty(const Texts& good, Fault fault)
{
    auto r = std::make_unique<FaultyReply>();
    r->texts = good;
    const int32_t n = static_cast<int32_t>(good.size());
    r->reply.count = n;
    r->reply.placed = n;
    std::vector<bool> null(good.size(), false);
    switch (fault) {
    case Fault::Failed: r->texts[0] = "FAILED"; break;
    case Fault::EmptyStatus: r->texts[0] = ""; break;
    case Fault::NullStatus: null[0] = true; break;
    case Fault::NullData: std::fill(null.begin() + 1, null.end(), true); break;
    case Fault::CountMinusOne: r->reply.count = -1; break;
    case Fault::CountZero: r->reply.count = 0; break;
    case Fault::Count1000: r->reply.count = 1000; break;
    case Fault::LongTexts:
        for (size_t i = 1; i < r->texts.size(); ++i)
            r->texts[i] = padded(r->texts[i]);
        break;
    case Fault::LongStatus: r->texts[0] += std::string(kSlotText - r->texts[0].size(), ' '); break;
    }
    for (size_t i = 0; i < r->texts.size(); ++i) {
        r->reply.texts[i] = null[i] ? nullptr : r->texts[i].c_str();
        r->reply.ownSlot[i] = null[i] ? 1 : 0;
    }
    return r;
}

void queueFault(const char* command, const Texts& good, Fault fault)
{
    const std::unique_ptr<FaultyReply> r = faulty(good, fault);
    TD_QueueReply(command, &r->reply);
}

std::vector<std::string> commandsSince(int32_t first)
{
    std::vector<std::string> names;
    for (int32_t i = first; i < TD_CommandCount(); ++i)
        names.emplace_back(TD_CommandText(i, 1) != nullptr ? TD_CommandText(i, 1) : "(null)");
    return names;
}

const char* kConnection[] = {"GetDriverCCD_DLLinfos", "OPEN_Driver", "GetCCD_infos", "GetClockModes"};

const Texts kGoodDriverInfos = {"SUCCES", "DriverVersion = 2.1"};
const Texts kGoodOpen = {"SUCCES", "Connection = 10.1.2.3:5000"};
const Texts kGoodInfos = {"SUCCES", "InfoCCD_NAME = KAF-16803", "InfoCCD_HasRegulationTempCaps = TRUE",
                          "InfoCCD_HasEmbeddedShutter = TRUE", "InfoCCD_PixelsSizeX = 9000",
                          "InfoCCD_PixelsSizeY = 6800"};
constexpr int32_t kSensorWidth = 64;
constexpr int32_t kSensorHeight = 48;
const Texts kGoodClockModes = {"SUCCES", "WidthPixels = 64", "HeightPixels = 48"};

const Texts& goodConnectionReply(int command)
{
    static const Texts* replies[] = {&kGoodDriverInfos, &kGoodOpen, &kGoodInfos, &kGoodClockModes};
    return *replies[command];
}

// What the host reads of the camera after an open.
struct Properties {
    std::string name;
    int hasTemperature = 0, hasShutter = 0;
    double pixelX = 0, pixelY = 0;
    int32_t width = 0, height = 0;
    bool operator==(const Properties&) const = default;
};

Properties propertiesOf(PluginLibrary& p)
{
    return {p.PluginGetName(), p.PluginHasTemperature(), p.PluginHasAShutter(), p.PluginGetXPixelSize(),
            p.PluginGetYPixelSize(), p.PluginGetXSize(), p.PluginGetYSize()};
}

std::string describe(const Properties& p)
{
    return "name \"" + p.name + "\" temp " + std::to_string(p.hasTemperature) + " shutter "
        + std::to_string(p.hasShutter) + " pixels " + std::to_string(p.pixelX) + " x " + std::to_string(p.pixelY)
        + " sensor " + std::to_string(p.width) + " x " + std::to_string(p.height);
}

class DriverFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeSettings();   // a non-zero address, the trace on
        reload();
    }
    void TearDown() override
    {
        const std::vector<std::string> boxes = watcher_.takeSeen();
        EXPECT_TRUE(boxes.empty()) << "a message box appeared: " << boxes.front();
    }

    // A fresh plug-in (load-time state) and a driver that answers every command "SUCCES".
    void reload()
    {
        plugin_ = std::make_unique<PluginLibrary>();
        ASSERT_TRUE(plugin_->load(PLUGIN_DLL_PATH)) << plugin_->error();
        TD_Reset();
    }

    // A good open of the small sensor, with the host's clock, binning 1 and the whole sensor.
    void openGood()
    {
        for (int c = 0; c < 4; ++c)
            queue(kConnection[c], goodConnectionReply(c));
        ASSERT_EQ(plugin_->PluginOpen(), 1);
        plugin_->PluginSetHourServer(kEveningTimeSource);
        ASSERT_EQ(plugin_->PluginSetBinning(1), 1);
        ASSERT_EQ(plugin_->PluginSetWindow(1, 1, kSensorWidth, kSensorHeight), 1);
        ASSERT_EQ(plugin_->PluginSetPose(2.0), 1);
    }

    PluginLibrary& plugin() { return *plugin_; }

    faults::MessageBoxWatcher watcher_;
    std::unique_ptr<PluginLibrary> plugin_;
};

TEST_F(DriverFaults, Connection)
{
    const Properties loadTime = {"Orvantelle ", 0, 0, 0.0, 0.0, 0, 0};
    for (int target = 0; target < 4; ++target) {
        for (const FaultRow& f : kFaults) {
            SCOPED_TRACE(std::string(kConnection[target]) + " answered with " + f.name);
            reload();
            for (int c = 0; c < 4; ++c)
                if (c == target)
                    queueFault(kConnection[c], goodConnectionReply(c), f.fault);
                else
                    queue(kConnection[c], goodConnectionReply(c));

            EXPECT_EQ(plugin().PluginOpen(), f.failsCommand ? 0 : 1);

            std::vector<std::string> expectedSent(kConnection, kConnection + (f.failsCommand ? target + 1 : 4));
            EXPECT_EQ(commandsSince(0), expectedSent) << "a failed command ends the open";

            // A failed command leaves what the commands before it set; a reply whose data is
            // not read leaves its properties at their load-time values.
            const bool infosRead = f.failsCommand ? target > 2 : (target != 2 || f.dataRead);
            const bool clockRead = !f.failsCommand && (target != 3 || f.dataRead);
            Properties want = loadTime;
            if (infosRead)
                want = {"Orvantelle KAF-16803", 1, 1, 9.0, 6.8, 0, 0};
            if (clockRead) {
                want.width = kSensorWidth;
                want.height = kSensorHeight;
            }
            const Properties got = propertiesOf(plugin());
            EXPECT_EQ(got, want) << "got " << describe(got) << "\nwant " << describe(want);

            // The count line always shows the driver's count; the reply lines stop at 100, and
            // a long reply line carries the whole slot.
            const std::vector<std::string> lines = traceLines();
            const auto send = std::find(lines.begin(), lines.end(), std::string("Send ") + kConnection[target]);
            ASSERT_NE(send, lines.end());
            ASSERT_NE(send + 1, lines.end());
            const auto next = std::find_if(send + 1, lines.end(), [](const std::string& l) { return l.rfind("Send ", 0) == 0; });
            const std::unique_ptr<FaultyReply> r = faulty(goodConnectionReply(target), f.fault);
            EXPECT_EQ(*(send + 1), "Number of Param Out = " + std::to_string(r->reply.count));
            const long replyLines = std::count_if(send + 1, next, [](const std::string& l) { return l.rfind("ParamOut", 0) == 0; });
            const long wantLines = f.failsCommand ? 0 : std::clamp<int32_t>(r->reply.count, 0, 100);
            EXPECT_EQ(replyLines, wantLines);
            if (f.fault == Fault::LongTexts) {
                EXPECT_NE(std::find(send, next, "ParamOut1 = " + r->texts[1]), next) << "the 1023-character reply line";
            }
        }
    }
}

TEST_F(DriverFaults, CameraNameFillsAWholeSlot)
{
    const std::string name(kSlotText - std::string("InfoCCD_NAME = ").size(), 'N');
    queue("GetCCD_infos", {"SUCCES", "InfoCCD_NAME = " + name});
    ASSERT_EQ(plugin().PluginOpen(), 1);
    EXPECT_EQ(std::string(plugin().PluginGetName()), "Orvantelle " + name);
}

TEST_F(DriverFaults, Exposure)
{
    // Begin 21:30:05.250 from the host's clock; 2 s requested; the driver reports 1.5 s.
    struct Time { uint16_t h, m, s, ms; bool operator==(const Time&) const = default; };
    const Time requestedEnd = {21, 30, 7, 250};
    const Time reportedEnd = {21, 30, 6, 750};
    const Texts goodInit = {"SUCCES", "Exposure = 2000"};
    const Texts goodAbort = {"SUCCES", "TimeDone = 1500"};
    auto endTime = [this] {
        Time t{};
        plugin().PluginGetCCDTimeEnd(&t.h, &t.m, &t.s, &t.ms);
        return t;
    };

    for (const FaultRow& f : kFaults) {
        SCOPED_TRACE(std::string("InitExposure answered with ") + f.name);
        reload();
        openGood();
        queueFault("InitExposure", goodInit, f.fault);
        EXPECT_EQ(plugin().PluginStartPose(), 1) << "a start reports true whatever the driver said";
        uint16_t y = 0, mo = 0, d = 0;
        plugin().PluginGetCCDDateBegin(&y, &mo, &d);
        EXPECT_EQ(y * 10000 + mo * 100 + d, 20240314) << "the begin date comes from the host even so";
        EXPECT_EQ(endTime(), requestedEnd);
    }

    for (const FaultRow& f : kFaults) {
        SCOPED_TRACE(std::string("AbortExposure answered with ") + f.name);
        reload();
        openGood();
        ASSERT_EQ(plugin().PluginStartPose(), 1);
        queueFault("AbortExposure", goodAbort, f.fault);
        EXPECT_EQ(plugin().PluginStopPose(), f.failsCommand ? 0 : 1);
        EXPECT_EQ(endTime(), !f.failsCommand && f.dataRead ? reportedEnd : requestedEnd);
    }
}

// The host's image: rows of the sensor's width, each followed by guard cells, and guard rows.
class HostImage {
public:
    static constexpr uint16_t kUntouched = 0xA5A5;
    static constexpr int32_t kGuard = 4;

    HostImage(int32_t width, int32_t height)
        : width_(width), height_(height),
          cells_(static_cast<size_t>(height + kGuard), std::vector<uint16_t>(static_cast<size_t>(width + kGuard), kUntouched))
    {
        for (auto& row : cells_)
            rows_.push_back(row.data());
        table_ = rows_.data();
    }
    uint16_t** const* reference() { return &table_; }

    bool untouched() const
    {
        for (const auto& row : cells_)
            for (uint16_t c : row)
                if (c != kUntouched)
                    return false;
        return true;
    }
    // Every cell of the frame as the plug-in must leave it, and every guard untouched.
    bool holds(uint16_t (*expected)(int32_t row, int32_t column)) const
    {
        for (int32_t r = 0; r < height_ + kGuard; ++r)
            for (int32_t c = 0; c < width_ + kGuard; ++c) {
                const uint16_t want = r < height_ && c < width_ ? expected(r, c) : kUntouched;
                if (cells_[r][c] != want)
                    return false;
            }
        return true;
    }

private:
    int32_t width_, height_;
    std::vector<std::vector<uint16_t>> cells_;
    std::vector<uint16_t*> rows_;
    uint16_t** table_ = nullptr;
};

uint16_t cellValue(int32_t row, int32_t column) { return static_cast<uint16_t>((row << 8) | column); }
uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

TEST_F(DriverFaults, Readout)
{
    std::vector<uint16_t> frame;
    for (int32_t r = 0; r < kSensorHeight; ++r)
        for (int32_t c = 0; c < kSensorWidth; ++c)
            frame.push_back(swapped(cellValue(r, c)));

    const Texts completed = {"SUCCES", "EXPOSURE_COMPLETED"};
    const Texts reading = {"SUCCES", "READOUT_in_PROGRESS"};
    const Texts idle = {"SUCCES", "Idle"};
    const Texts started = {"SUCCES", "Readout started"};
    enum class Where { FirstPoll, SecondPoll, StartReadout };
    struct Target { Where where; const char* name; };
    const Target targets[] = {
        {Where::FirstPoll, "the first CCDStatus poll"},
        {Where::SecondPoll, "the CCDStatus poll during the readout"},
        {Where::StartReadout, "StartReadoutCCD"},
    };

    for (const Target& t : targets) {
        for (const FaultRow& f : kFaults) {
            SCOPED_TRACE(std::string(t.name) + " answered with " + f.name);
            reload();
            openGood();
            ASSERT_EQ(plugin().PluginStartPose(), 1);
            TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
            const int32_t first = TD_CommandCount();
            std::vector<std::string> want;
            bool fails = false;
            switch (t.where) {
            case Where::FirstPoll:
                // The fault stands for "exposure over"; a state not recognised polls once more.
                queueFault("CCDStatus", completed, f.fault);
                queue("CCDStatus", completed);
                queue("CCDStatus", idle);
                queue("StartReadoutCCD", started);
                fails = f.failsPoll;
                want = {"CCDStatus"};
                if (!fails) {
                    if (!f.stateRead)
                        want.push_back("CCDStatus");
                    want.insert(want.end(), {"StartReadoutCCD", "CCDStatus"});
                }
                break;
            case Where::SecondPoll:
                // The fault stands for "still reading"; a state not recognised ends the wait.
                queue("CCDStatus", completed);
                queueFault("CCDStatus", reading, f.fault);
                queue("CCDStatus", idle);
                queue("StartReadoutCCD", started);
                fails = f.failsPoll;
                want = {"CCDStatus", "StartReadoutCCD", "CCDStatus"};
                if (!fails && f.stateRead)
                    want.push_back("CCDStatus");
                break;
            case Where::StartReadout:
                queue("CCDStatus", completed);
                queue("CCDStatus", idle);
                queueFault("StartReadoutCCD", started, f.fault);
                fails = f.failsCommand;
                want = {"CCDStatus", "StartReadoutCCD"};
                if (!fails)
                    want.push_back("CCDStatus");
                break;
            }

            HostImage image(kSensorWidth, kSensorHeight);
            EXPECT_EQ(plugin().PluginReadCCD(image.reference(), kSensorWidth, kSensorHeight), fails ? 0 : 1);
            EXPECT_EQ(commandsSince(first), want);
            if (fails) {
                EXPECT_TRUE(image.untouched()) << "a failed readout wrote into the host's rows";
            } else {
                EXPECT_TRUE(image.holds(cellValue)) << "the frame did not arrive whole, or a guard cell was written";
            }
        }
    }
}

} // namespace
}   // namespace orvantelle
