// PluginReadCCD as a host sees it: the plug-in loaded by path, the scriptable driver writing a
// test pattern into the readout buffer, the host's rows followed by guard cells and guard rows,
// and the host's own window messages running while the plug-in waits.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "call_sequence_rows.h"
#include "cfg_window_at_once.h"
#include "common/message_window.h"
#include "driver_link/readout_copy.h"
#include "driver_link/readout_frame.h"
#include "driver_script.h"
#include "guarded_image.h"
#include "host_clocks.h"
#include "host_handlers.h"
#include "interface/plugin_library.h"
#include "test_driver_api.h"
#include "tests/common/ymm_state_probe.h"

namespace orvantelle {

namespace {

constexpr uint16_t kUntouched = 0xA5A5;
constexpr int32_t kGuardCells = 8;
constexpr int32_t kGuardRows = 2;
const char kReading[] = "READOUT_in_PROGRESS";

uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// Each sample tells its row (high 7 bits) and column (low 9 bits): a shear, a transposition or
// an offset shows at once.
uint16_t pattern(int32_t row, int32_t column)
{
    return static_cast<uint16_t>(((row & 0x7F) << 9) | (column & 0x1FF));
}

// The frame as the driver writes it: samples with their bytes exchanged, row after row.
std::vector<uint16_t> driverFrame(int32_t width, int32_t height)
{
    std::vector<uint16_t> samples;
    samples.reserve(static_cast<size_t>(width) * height);
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            samples.push_back(swapped(pattern(r, c)));
    return samples;
}

double nowMs()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

void queueStates(std::initializer_list<const char*> states)
{
    for (const char* state : states)
        queue("CCDStatus", {"SUCCES", state});
}

std::vector<std::string> receivedCommands()
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < TD_CommandCount(); ++i)
        names.emplace_back(TD_CommandText(i, 1) != nullptr ? TD_CommandText(i, 1) : "");
    return names;
}

std::vector<std::string> repeated(std::initializer_list<std::pair<const char*, int>> runs)
{
    std::vector<std::string> v;
    for (const auto& [name, count] : runs)
        v.insert(v.end(), count, name);
    return v;
}

void* lastImageAddress()
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(TD_LastImageAddress())));
}

// The committed bytes from `address` on, 0 when nothing is committed there.
size_t committedBytesAt(void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    if (address == nullptr || VirtualQuery(address, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT)
        return 0;
    return info.RegionSize - (static_cast<char*>(address) - static_cast<char*>(info.BaseAddress));
}

bool stillAllocated(void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(address, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT
        && info.AllocationBase == address;
}

// The host's image: maxHeight rows of maxWidth cells each, every row followed by guard cells,
// and guard rows after the last one. The table has entries for the guard rows too.
class HostImage {
public:
    HostImage(int32_t maxWidth, int32_t maxHeight)
        : width_(maxWidth), height_(maxHeight),
          cells_(static_cast<size_t>(maxHeight + kGuardRows),
                 std::vector<uint16_t>(static_cast<size_t>(std::max(maxWidth, 0) + kGuardCells), kUntouched))
    {
        for (auto& row : cells_)
            table_.push_back(row.data());
        word_ = table_.data();
    }

    uint16_t** const* reference() { return &word_; }
    uint16_t**& word() { return word_; }
    uint16_t& cell(int32_t row, int32_t column) { return cells_[row][column]; }

    // "" when cells 0..w-1 of rows 0..h-1 hold want(row, column) and every other cell is
    // untouched; else the first cell that is not so.
    std::string check(int32_t w, int32_t h, const std::function<uint16_t(int32_t, int32_t)>& want) const
    {
        for (int32_t r = 0; r < static_cast<int32_t>(cells_.size()); ++r) {
            for (int32_t c = 0; c < static_cast<int32_t>(cells_[r].size()); ++c) {
                const bool inside = r < h && c < w;
                const uint16_t expected = inside ? want(r, c) : kUntouched;
                if (cells_[r][c] != expected) {
                    char text[160];
                    std::snprintf(text, sizeof text, "row %d, column %d%s: 0x%04X, want 0x%04X", r, c,
                                  r >= height_ ? " (guard row)" : c >= width_ ? " (guard cell)" : "",
                                  cells_[r][c], expected);
                    return text;
                }
            }
        }
        return "";
    }
    std::string checkPattern(int32_t w, int32_t h) const { return check(w, h, pattern); }
    std::string checkUntouched() const { return check(0, 0, pattern); }

private:
    int32_t width_;
    int32_t height_;
    std::vector<std::vector<uint16_t>> cells_;
    std::vector<uint16_t*> table_;
    uint16_t** word_ = nullptr;
};

// The host's rows from the heap, row r starting r mod 32 cells into a block of its own with
// untouched cells before and after it: within one readout the rows start and end at every
// place of a cache line.
class ShiftedRows {
public:
    static constexpr int32_t kSlack = 40;

    ShiftedRows(int32_t width, int32_t height) : width_(width)
    {
        for (int32_t r = 0; r < height; ++r) {
            blocks_.emplace_back(static_cast<size_t>(width + 2 * kSlack), kUntouched);
            table_.push_back(blocks_.back().data() + shift(r));
        }
        word_ = table_.data();
    }
    uint16_t** const* reference() { return &word_; }

    // "" when cells 0..w-1 of every row hold want(row, column) and no other cell of the
    // blocks was written; else the first cell that is not so.
    std::string check(const std::function<uint16_t(int32_t, int32_t)>& want) const
    {
        for (int32_t r = 0; r < static_cast<int32_t>(blocks_.size()); ++r) {
            for (int32_t i = 0; i < width_ + 2 * kSlack; ++i) {
                const int32_t c = i - shift(r);
                const uint16_t expected = c >= 0 && c < width_ ? want(r, c) : kUntouched;
                if (blocks_[r][i] != expected) {
                    char text[160];
                    std::snprintf(text, sizeof text, "row %d (starting %d cells in), cell %d: 0x%04X, want 0x%04X", r,
                                  shift(r), c, blocks_[r][i], expected);
                    return text;
                }
            }
        }
        return "";
    }

private:
    static int32_t shift(int32_t row) { return kSlack / 2 - 16 + row % 32; }

    int32_t width_;
    std::vector<std::vector<uint16_t>> blocks_;
    std::vector<uint16_t*> table_;
    uint16_t** word_ = nullptr;
};

// The time of each command as the driver receives it.
struct CommandTimes {
    std::vector<std::string> names;
    std::vector<double> ms;
    std::function<void(const std::string&)> also;
};

void __cdecl recordTime(const char* command, void* context)
{
    auto* times = static_cast<CommandTimes*>(context);
    times->names.emplace_back(command);
    times->ms.push_back(nowMs());
    if (times->also)
        times->also(command);
}

PluginLibrary* gPlugin = nullptr;

class Readout : public testing::Test {
public:
    void SetUp() override
    {
        TD_Reset();
        refusedWritesBefore = TD_RefusedWrites();
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
        gPlugin = &plugin;
    }
    void TearDown() override
    {
        // The driver checks every write into a buffer before it makes it: none may be refused.
        EXPECT_EQ(TD_RefusedWrites(), refusedWritesBefore) << "the driver was handed a buffer too small for its frame";
        refusedWritesBefore = TD_RefusedWrites();
        TD_Reset();
        plugin.unload();
        gPlugin = nullptr;
    }

    // A successful open on a sensor of the given size; the driver's record starts empty after it.
    void open(int32_t sensorWidth = 765, int32_t sensorHeight = 510)
    {
        TD_Reset();
        const std::string w = "WidthPixels = " + std::to_string(sensorWidth);
        const std::string h = "HeightPixels = " + std::to_string(sensorHeight);
        queue("GetClockModes", {"SUCCES", w.c_str(), h.c_str()});
        ASSERT_EQ(plugin.PluginOpen(), 1);
        plugin.PluginSetHourServer(kEveningTimeSource);
        TD_Reset();
    }

    // Open, window, binning and an exposure started, as a host does before each readout.
    void expose(int32_t x2, int32_t y2, int32_t binning)
    {
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_EQ(plugin.PluginSetWindow(1, 1, x2, y2), 1);
        ASSERT_EQ(plugin.PluginSetBinning(binning), 1);
        ASSERT_EQ(plugin.PluginSetPose(0.01), 1);
        ASSERT_EQ(plugin.PluginStartPose(), 1);
        TD_Reset();
    }

    PluginLibrary plugin;
    int32_t refusedWritesBefore = 0;
};

} // namespace

TEST_F(Readout, CopiesTheFrameByteSwappedIntoTheHostsRows)
{
    struct Case {
        const char* name;
        int32_t binning, maxWidth, maxHeight;
        int32_t frameWidth, frameHeight, w, h;
    };
    const Case cases[] = {
        {"binning 2 over 765 by 510", 2, 2000, 2000, 382, 255, 382, 255},
        {"binning 3 over 765 by 510", 3, 2000, 2000, 255, 170, 255, 170},
        // The driver still writes its 382 by 255 frame: the buffer holds it, and the host gets
        // the top-left 100 columns of each real row, not rows of 100 samples.
        {"width limit 100 against 382", 2, 100, 2000, 382, 255, 100, 255},
        {"height limit 40 against 255", 2, 2000, 40, 382, 255, 382, 40},
        {"both limits exact", 2, 382, 255, 382, 255, 382, 255},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(expose(765, 510, c.binning)) << c.name;
        const std::vector<uint16_t> frame = driverFrame(c.frameWidth, c.frameHeight);
        TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
        queueStates({"EXPOSURE_COMPLETED", "Idle"});
        HostImage image(c.maxWidth, c.maxHeight);

        EXPECT_EQ(plugin.PluginReadCCD(image.reference(), c.maxWidth, c.maxHeight), 1) << c.name;
        EXPECT_EQ(receivedCommands(), (std::vector<std::string>{"CCDStatus", "StartReadoutCCD", "CCDStatus"})) << c.name;
        EXPECT_EQ(TD_SamplesWritten(), c.frameWidth * c.frameHeight) << c.name;
        EXPECT_EQ(image.checkPattern(c.w, c.h), "") << c.name;
        EXPECT_EQ(image.cell(c.h - 1, c.w - 1), pattern(c.h - 1, c.w - 1)) << c.name << ": the last cell";
    }
}

TEST_F(Readout, TheBufferHoldsTheWholeFrameWhateverTheLimits)
{
    for (int32_t maxWidth : {100, 1, 0}) {
        ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
        const std::vector<uint16_t> frame = driverFrame(382, 255);
        // The driver writes the frame in three parts, the last ones during the readout polls.
        TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 3);
        queueStates({"EXPOSURE_COMPLETED", kReading, kReading, "Idle"});
        bool committedDuringReadout = false;
        CommandTimes times;
        times.also = [&](const std::string& name) {
            if (name == "CCDStatus" && TD_LastImageAddress() != 0)
                committedDuringReadout = committedBytesAt(lastImageAddress()) >= 382u * 255u * 2u;
        };
        TD_SetHook(recordTime, &times);
        HostImage image(maxWidth, 2000);

        EXPECT_EQ(plugin.PluginReadCCD(image.reference(), maxWidth, 2000), 1) << "width limit " << maxWidth;
        EXPECT_NE(TD_LastImageAddress(), 0) << "width limit " << maxWidth << ": the driver writes a frame all the same";
        EXPECT_TRUE(committedDuringReadout) << "width limit " << maxWidth << ": room for 382 by 255 samples";
        EXPECT_EQ(TD_SamplesWritten(), 382 * 255) << "width limit " << maxWidth;
        EXPECT_EQ(image.checkPattern(maxWidth, 255), "") << "width limit " << maxWidth;
        EXPECT_EQ(receivedCommands(), repeated({{"CCDStatus", 1}, {"StartReadoutCCD", 1}, {"CCDStatus", 3}}))
            << "width limit " << maxWidth;
    }
}

TEST_F(Readout, BytesExchangedCellForCell)
{
    ASSERT_NO_FATAL_FAILURE(expose(8, 4, 1));
    std::vector<uint16_t> frame = driverFrame(8, 4);
    frame.front() = 0x3412;
    frame.back() = 0xCDAB;
    TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
    queueStates({"Idle", "Idle"});
    HostImage image(8, 4);
    ASSERT_EQ(plugin.PluginReadCCD(image.reference(), 8, 4), 1);
    EXPECT_EQ(image.cell(0, 0), 0x1234);
    EXPECT_EQ(image.cell(3, 7), 0xABCD) << "row h, column w gets the buffer's last sample";
    EXPECT_EQ(image.cell(1, 0), pattern(1, 0)) << "row 2 starts at sample w";
}

// Whether this platform itself marks the upper YMM state in use when it gives back memory that
// was written, as the plug-in does with its readout buffer after the copy. Seen under Wine on a
// processor with AVX-512: the release's system call comes back with the state marked, whatever the
// code before it left. There the state after the export tells nothing of the plug-in's kernel,
// whose own clearing the native copy tests check right after it runs.
bool releaseMarksUpperState()
{
    constexpr size_t kBytes = 4u << 20;
    auto* memory = static_cast<volatile char*>(VirtualAlloc(nullptr, kBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (memory == nullptr)
        return false;
    for (size_t i = 0; i < kBytes; i += 4096)
        memory[i] = 1;
    // As the kernel leaves it: the registers used, then cleared.
    const bool seen = ymm_state::seesADirtyState();
    const bool cleanBefore = seen && !ymm_state::upperInUse();
    VirtualFree(const_cast<char*>(memory), 0, MEM_RELEASE);
    return cleanBefore && ymm_state::upperInUse();
}

TEST_F(Readout, ALargeFrameArrivesWholeInRowsOfEveryAlignment)
{
    // A frame large enough for the streaming kernel where the processor runs AVX2. The host's
    // rows come two ways: ending at no-access pages (their starts at other places of a cache
    // line as the width changes), and shifted by one more cell each within blocks of their own.
    constexpr int32_t kWidth = 3200, kHeight = 2000;
    const std::vector<uint16_t> frame = driverFrame(kWidth, kHeight);
    std::printf("the DLL copies with %s\n", avx2Usable() ? "the AVX2 streaming kernel" : "the SSE2 kernel");
    const bool ymmObservable = ymm_state::observable() && !(avx2Usable() && releaseMarksUpperState());
    if (ymm_state::observable() && !ymmObservable)
        std::printf(
            "this platform marks the upper YMM state in use when memory is released: not checked after the export\n");
    auto readOut = [&](uint16_t** const* imageRef, int32_t maxWidth) {
        ASSERT_NO_FATAL_FAILURE(open(kWidth, kHeight));
        ASSERT_EQ(plugin.PluginSetWindow(1, 1, kWidth, kHeight), 1);
        ASSERT_EQ(plugin.PluginSetBinning(1), 1);
        ASSERT_EQ(plugin.PluginSetPose(0.01), 1);
        ASSERT_EQ(plugin.PluginStartPose(), 1);
        TD_Reset();
        TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
        queueStates({"Idle", "Idle"});
        ASSERT_EQ(plugin.PluginReadCCD(imageRef, maxWidth, kHeight), 1);
        // Right after the export: the host's SSE code runs next.
        EXPECT_FALSE(ymmObservable && ymm_state::upperInUse()) << "the upper YMM state was left in use";
    };
    for (int32_t maxWidth : {kWidth, kWidth - 1, kWidth - 30, kWidth - 53}) {
        ASSERT_EQ(chooseCopyKernel(static_cast<size_t>(maxWidth) * kHeight, true), CopyKernel::Avx2Streaming)
            << "width " << maxWidth << ": the frame is too small to be streamed";
        {
            GuardedImage image(maxWidth, kHeight);
            ASSERT_TRUE(image.ready());
            ASSERT_NO_FATAL_FAILURE(readOut(image.reference(), maxWidth)) << "width " << maxWidth << ", paged rows";
            EXPECT_EQ(image.check(maxWidth, kHeight, pattern), "") << "width " << maxWidth << ", paged rows";
        }
        ShiftedRows rows(maxWidth, kHeight);
        ASSERT_NO_FATAL_FAILURE(readOut(rows.reference(), maxWidth)) << "width " << maxWidth << ", shifted rows";
        EXPECT_EQ(rows.check(pattern), "") << "width " << maxWidth << ", shifted rows";
    }
}

TEST_F(Readout, TheWindowChangedAfterTheExposureStarted)
{
    ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
    // The driver was told 765 by 510 at binning 2 and writes that frame, whatever the host now asks.
    ASSERT_EQ(plugin.PluginSetWindow(1, 1, 200, 100), 1);
    ASSERT_EQ(plugin.PluginSetBinning(1), 1);
    const std::vector<uint16_t> frame = driverFrame(382, 255);
    TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
    queueStates({"Idle", "Idle"});
    HostImage image(2000, 300);
    ASSERT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 300), 1);
    EXPECT_EQ(image.checkPattern(200, 100), "");
}

TEST_F(Readout, WithoutAnExposureTheCurrentWindowIsTheFrame)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(plugin.PluginSetWindow(1, 1, 765, 510), 1);
    ASSERT_EQ(plugin.PluginSetBinning(3), 1);
    const std::vector<uint16_t> frame = driverFrame(255, 170);
    TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
    queueStates({"Idle", "Idle"});
    HostImage image(2000, 2000);
    ASSERT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 1);
    EXPECT_EQ(image.checkPattern(255, 170), "");
}

TEST_F(Readout, EachLoopEndsOnItsOwnStatesAndEveryPollIsFollowedByAWait)
{
    struct Case {
        const char* name;
        std::vector<const char*> exposureStates;   // the last one ends the first loop
        std::vector<const char*> readoutStates;    // the last one ends the second loop
    };
    const Case cases[] = {
        {"completed at once", {"EXPOSURE_COMPLETED"}, {"Idle"}},
        {"idle at once", {"Idle"}, {"EXPOSURE_COMPLETED"}},
        // Compared whole and by case: near misses keep the first loop polling.
        {"other texts keep the exposure wait going",
         {"EXPOSING", "idle", "EXPOSURE_COMPLETED ", "Exposure_Completed", "READOUT_in_PROGRESS", "EXPOSURE_COMPLETED"},
         {"Idle"}},
        {"a readout in progress, then idle", {"Idle"}, {kReading, kReading, "Idle"}},
        {"any other state ends the readout wait", {"Idle"}, {kReading, "readout_in_progress"}},
        {"even an unknown one", {"Idle"}, {"WHATEVER"}},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
        for (const char* s : c.exposureStates)
            queue("CCDStatus", {"SUCCES", s});
        for (const char* s : c.readoutStates)
            queue("CCDStatus", {"SUCCES", s});
        const std::vector<uint16_t> frame = driverFrame(382, 255);
        TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
        CommandTimes times;
        TD_SetHook(recordTime, &times);
        HostImage image(2000, 2000);

        EXPECT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 1) << c.name;
        times.ms.push_back(nowMs());   // the return
        EXPECT_EQ(receivedCommands(),
                  repeated({{"CCDStatus", static_cast<int>(c.exposureStates.size())}, {"StartReadoutCCD", 1},
                            {"CCDStatus", static_cast<int>(c.readoutStates.size())}}))
            << c.name;
        for (size_t i = 0; i + 1 < times.ms.size() && i < times.names.size(); ++i) {
            if (times.names[i] == "CCDStatus")
                EXPECT_GE(times.ms[i + 1] - times.ms[i], 99.5) << c.name << ": the wait after poll " << i;
            else
                EXPECT_LT(times.ms[i + 1] - times.ms[i], 99.5) << c.name << ": no wait after StartReadoutCCD";
        }
        EXPECT_EQ(image.checkPattern(382, 255), "") << c.name;
    }
}

TEST_F(Readout, AFailureLeavesTheRowsUntouched)
{
    struct Case {
        const char* name;
        std::vector<std::vector<const char*>> statusReplies;
        const char* startStatus;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"status with a letter added", {{"SUCCESS", "Idle"}}, "SUCCES", {"CCDStatus"}},
        {"status in lower case", {{"succes", "Idle"}}, "SUCCES", {"CCDStatus"}},
        {"status with a trailing blank", {{"SUCCES ", "Idle"}}, "SUCCES", {"CCDStatus"}},
        {"an empty status", {{""}}, "SUCCES", {"CCDStatus"}},
        {"FAILED in the exposure wait", {{"SUCCES", "EXPOSING"}, {"FAILED"}}, "SUCCES", {"CCDStatus", "CCDStatus"}},
        {"StartReadoutCCD refused", {{"SUCCES", "Idle"}}, "FAILED", {"CCDStatus", "StartReadoutCCD"}},
        {"FAILED in the readout wait", {{"SUCCES", "Idle"}, {"SUCCES", kReading}, {"FAILED"}}, "SUCCES",
         {"CCDStatus", "StartReadoutCCD", "CCDStatus", "CCDStatus"}},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
        for (const auto& reply : c.statusReplies)
            TD_QueueTexts("CCDStatus", static_cast<int32_t>(reply.size()), reply.data());
        queue("StartReadoutCCD", {c.startStatus});
        const std::vector<uint16_t> frame = driverFrame(382, 255);
        TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);
        HostImage image(2000, 2000);
        EXPECT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 0) << c.name;
        EXPECT_EQ(receivedCommands(), c.commands) << c.name;
        EXPECT_EQ(image.checkUntouched(), "") << c.name;
    }
    // Only "FAILED" exactly refuses the readout command.
    ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
    queueStates({"Idle", "Idle"});
    queue("StartReadoutCCD", {"Failed"});
    HostImage image(2000, 2000);
    EXPECT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 1);
}

TEST_F(Readout, NothingIsSentWhenTheCallCannotBeMade)
{
    struct Case {
        const char* name;
        std::function<void(Readout&, HostImage&)> arrange;
        bool nullReference;
    };
    const Case cases[] = {
        {"before any open", [](Readout&, HostImage&) {}, false},
        {"after a failed open",
         [](Readout& t, HostImage&) {
             queue("OPEN_Driver", {"FAILED"});
             ASSERT_EQ(t.plugin.PluginOpen(), 0);
         },
         false},
        {"binning never set",
         [](Readout& t, HostImage&) {
             ASSERT_NO_FATAL_FAILURE(t.open());
             ASSERT_EQ(t.plugin.PluginSetWindow(1, 1, 765, 510), 1);
         },
         false},
        {"a null image reference", [](Readout& t, HostImage&) { ASSERT_NO_FATAL_FAILURE(t.expose(765, 510, 2)); },
         true},
        {"a null table",
         [](Readout& t, HostImage& image) {
             ASSERT_NO_FATAL_FAILURE(t.expose(765, 510, 2));
             image.word() = nullptr;
         },
         false},
        // 40000 by 40000 samples: 3.2 GB, more than a 32-bit process can have in one piece.
        {"no buffer to be had",
         [](Readout& t, HostImage&) {
             ASSERT_NO_FATAL_FAILURE(t.open(40000, 40000));
             ASSERT_EQ(t.plugin.PluginSetWindow(1, 1, 40000, 40000), 1);
             ASSERT_EQ(t.plugin.PluginSetBinning(1), 1);
         },
         false},
    };
    for (const Case& c : cases) {
        // Each case on a freshly loaded library.
        TearDown();
        SetUp();
        HostImage image(100, 100);
        ASSERT_NO_FATAL_FAILURE(c.arrange(*this, image)) << c.name;
        TD_Reset();
        queueStates({"Idle"});
        const Boolean result = plugin.PluginReadCCD(c.nullReference ? nullptr : image.reference(), 100, 100);
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(TD_CommandCount(), 0) << c.name;
        EXPECT_EQ(image.checkUntouched(), "") << c.name;
    }
}

TEST_F(Readout, ABufferTheDriverMayStillWriteIsKeptUntilItIsDone)
{
    ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
    const std::vector<uint16_t> frame = driverFrame(382, 255);
    // Three parts: one at "StartReadoutCCD", one at each following poll, failed or not.
    TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 3);
    queueStates({"EXPOSURE_COMPLETED"});
    queue("CCDStatus", {"FAILED"});
    HostImage image(2000, 2000);
    ASSERT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 0);
    void* const first = lastImageAddress();
    EXPECT_TRUE(stillAllocated(first)) << "the driver may still be writing into it";
    EXPECT_EQ(image.checkUntouched(), "");

    // The next readout: the driver still reports the first one in progress and writes its last
    // part into the first buffer (a released one would fault here), then reports it idle.
    TD_Reset();
    queueStates({kReading, "Idle"});
    bool keptWhileReading = false;
    CommandTimes times;
    times.also = [&](const std::string& name) {
        if (name == "CCDStatus" && times.names.size() == 1)
            keptWhileReading = stillAllocated(first);
    };
    TD_SetHook(recordTime, &times);
    EXPECT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 1);
    EXPECT_TRUE(keptWhileReading);
    EXPECT_FALSE(stillAllocated(first)) << "released once the driver no longer reports a readout in progress";
}

TEST_F(Readout, AKeptBufferOutlivesTheLibrary)
{
    ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
    queueStates({"Idle"});
    queue("CCDStatus", {"FAILED"});
    HostImage image(2000, 2000);
    ASSERT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 0);
    void* const kept = lastImageAddress();
    ASSERT_TRUE(stillAllocated(kept));
    // The driver stays loaded when the plug-in goes and may still be writing into the buffer.
    plugin.unload();
    EXPECT_TRUE(stillAllocated(kept));
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
}

namespace {

// The host's user interface: a window whose messages the plug-in must keep flowing.
struct HostWindow {
    static constexpr UINT kPosted = WM_APP + 1;
    static constexpr UINT kStopPressed = WM_APP + 2;
    static constexpr UINT_PTR kTimer = 7;

    int posted = 0;
    int timerTicks = 0;
    int stops = 0;
    int stopResults = 0;

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = windowContext<HostWindow>(hwnd);
        if (self != nullptr) {
            switch (message) {
            case kPosted:
                ++self->posted;
                return 0;
            case WM_TIMER:
                if (wParam == kTimer)
                    ++self->timerTicks;
                return 0;
            case kStopPressed:
                // The user pressed the host's abort button in the middle of the readout.
                ++self->stops;
                self->stopResults += gPlugin->PluginStopPose();
                return 0;
            default:
                break;
            }
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    UniqueWindow window = createMessageOnlyWindow("ReadoutTestHost", procedure, this);
    HWND hwnd = window.get();
};

} // namespace

TEST_F(Readout, TheHostsMessagesRunDuringTheWait)
{
    ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
    HostWindow window;
    ASSERT_NE(window.hwnd, nullptr);
    queueStates({"EXPOSING", "EXPOSING", "EXPOSURE_COMPLETED", kReading, "Idle"});
    int postedBeforeReturn = -1;
    CommandTimes times;
    times.also = [&](const std::string& name) {
        if (name != "CCDStatus")
            return;
        if (times.names.size() == 1) {
            PostMessageA(window.hwnd, HostWindow::kPosted, 0, 0);
            PostQuitMessage(42);   // the host is told to close while the readout runs
        }
        postedBeforeReturn = window.posted;
    };
    TD_SetHook(recordTime, &times);
    SetTimer(window.hwnd, HostWindow::kTimer, 20, nullptr);
    HostImage image(2000, 2000);
    const double start = nowMs();
    EXPECT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 1);
    const double elapsed = nowMs() - start;
    KillTimer(window.hwnd, HostWindow::kTimer);

    EXPECT_EQ(postedBeforeReturn, 1) << "the posted message ran inside the readout, before its last poll";
    // Five waits of 100 ms against a 20 ms timer; a loose floor for a busy machine.
    EXPECT_GE(window.timerTicks, 5) << "over " << elapsed << " ms";
    EXPECT_GE(elapsed, 500.0);

    // The quit was taken out of the queue during the wait and put back for the host's own loop.
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 42u);
}

TEST_F(Readout, AStopFromTheHostsHandlerDoesNotChangeWhatTheReadoutReads)
{
    ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
    HostWindow window;
    ASSERT_NE(window.hwnd, nullptr);
    // The nested "AbortExposure" answer carries "Idle" where a poll carries the camera state:
    // read after the wait, it would end the exposure wait early. (A stop during the readout
    // wait is a row of NestedCallsInTheReadoutWait.)
    queue("AbortExposure", {"SUCCES", "Idle"});
    queueStates({"EXPOSING", "EXPOSURE_COMPLETED", kReading, kReading, "Idle"});
    const std::vector<uint16_t> frame = driverFrame(382, 255);
    TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 3);
    CommandTimes times;
    times.also = [&](const std::string& name) {
        if (name == "CCDStatus" && TD_LastImageAddress() == 0)
            PostMessageA(window.hwnd, HostWindow::kStopPressed, 0, 0);
    };
    TD_SetHook(recordTime, &times);
    HostImage image(2000, 2000);
    EXPECT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 1);

    EXPECT_EQ(window.stops, 2) << "one press during each wait of the exposure";
    EXPECT_EQ(window.stopResults, 2);
    std::vector<std::string> withoutStops;
    for (const std::string& name : receivedCommands())
        if (name != "AbortExposure")
            withoutStops.push_back(name);
    EXPECT_EQ(withoutStops, repeated({{"CCDStatus", 2}, {"StartReadoutCCD", 1}, {"CCDStatus", 3}}));
    EXPECT_EQ(TD_SamplesWritten(), 382 * 255) << "the copy waited for the whole frame";
    EXPECT_EQ(image.checkPattern(382, 255), "");
}

TEST_F(Readout, NestedCallsInTheReadoutWait)
{
    // Each call runs from a host handler in the first wait after "StartReadoutCCD", while the
    // driver is writing the frame in three parts. One the driver accepts may have ended the
    // readout or sent it elsewhere: false, the rows untouched, the buffer kept for the driver.
    struct Case {
        const char* name;
        const char* command;   // the nested call's command and its answer
        std::vector<const char*> answer;
        std::function<Boolean(PluginLibrary&)> call;
        Boolean nestedResult;
        Boolean result;
        // The camera states the polls report, the nested call's own polls included.
        std::vector<const char*> states = {"EXPOSURE_COMPLETED", kReading, kReading, "Idle"};
    };
    const Case cases[] = {
        {"a stop the driver accepts",
         "AbortExposure",
         {"SUCCES", "TimeDone = 80"},
         [](PluginLibrary& p) { return p.PluginStopPose(); },
         1,
         0},
        // Its answer carries "Idle" where a poll carries the camera state: the readout goes on.
        {"a stop the driver refuses",
         "AbortExposure",
         {"FAILED", "Idle"},
         [](PluginLibrary& p) { return p.PluginStopPose(); },
         0,
         1},
        {"a start the driver accepts",
         "InitExposure",
         {"SUCCES"},
         [](PluginLibrary& p) { return p.PluginStartPose(); },
         1,
         0},
        {"a start the driver refuses",
         "InitExposure",
         {"FAILED", "a readout is in progress"},
         [](PluginLibrary& p) { return p.PluginStartPose(); },
         1,
         1},
        {"a re-open the driver accepts",
         "OPEN_Driver",
         {"SUCCES"},
         [](PluginLibrary& p) { return p.PluginOpen(); },
         1,
         0},
        {"a re-open the driver refuses",
         "OPEN_Driver",
         {"FAILED", "ParamSetup1 = 300 is outside 0 to 255"},
         [](PluginLibrary& p) { return p.PluginOpen(); },
         0,
         1},
        // The host reads again while the first frame is still coming: the nested readout waits
        // for it, then sends its own "StartReadoutCCD", which the driver accepts and fills anew.
        // The outer frame was written whole in between, but no poll of the outer call said so
        // before the driver was sent elsewhere.
        {"a readout the driver accepts",
         "StartReadoutCCD",
         {"SUCCES"},
         [](PluginLibrary& p) {
             GuardedImage rows(400, 300);
             const Boolean result = p.PluginReadCCD(rows.reference(), 400, 300);
             EXPECT_EQ(rows.check(result ? 382 : 0, result ? 255 : 0, pattern), "") << "the nested readout's rows";
             return result;
         },
         1,
         0,
         {"EXPOSURE_COMPLETED", kReading, kReading, "Idle", kReading, "Idle", kReading, "Idle"}},
        // Its modal run dispatches the thread's messages, but it sends the driver nothing.
        {"the configuration window",
         nullptr,
         {},
         [](PluginLibrary& p) { return showCfgWindowClosedAtOnce([&p] { return p.PluginShowCfgWindow(); }); },
         1,
         1},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
        for (const char* state : c.states)
            queue("CCDStatus", {"SUCCES", state});
        queue("GetClockModes", {"SUCCES", "WidthPixels = 765", "HeightPixels = 510"});
        if (c.command != nullptr)
            TD_QueueTexts(c.command, static_cast<int32_t>(c.answer.size()), c.answer.data());
        const std::vector<uint16_t> frame = driverFrame(382, 255);
        TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 3);
        HostHandlers handlers;
        Boolean nestedResult = 2;
        void* outerBuffer = nullptr;
        bool posted = false;   // once: a nested readout sends "StartReadoutCCD" too
        CommandTimes times;
        times.also = [&](const std::string& name) {
            if (name == "StartReadoutCCD" && !posted) {
                posted = true;
                handlers.post([&] {
                    outerBuffer = lastImageAddress();
                    nestedResult = c.call(plugin);
                });
            }
        };
        TD_SetHook(recordTime, &times);
        GuardedImage image(400, 300);
        ASSERT_TRUE(image.ready());

        EXPECT_EQ(plugin.PluginReadCCD(image.reference(), 400, 300), c.result) << c.name;
        EXPECT_EQ(nestedResult, c.nestedResult) << c.name;
        if (c.result) {
            EXPECT_EQ(TD_SamplesWritten(), 382 * 255) << c.name << ": the copy waited for the whole frame";
            EXPECT_EQ(image.check(382, 255, pattern), "") << c.name;
        } else {
            EXPECT_EQ(image.checkUntouched(), "") << c.name;
            EXPECT_TRUE(stillAllocated(outerBuffer)) << c.name << ": the driver may still be writing into it";
        }
        EXPECT_EQ(TD_RefusedWrites(), refusedWritesBefore) << c.name << ": every buffer must hold the whole frame";
        refusedWritesBefore = TD_RefusedWrites();
        TD_SetHook(nullptr, nullptr);
    }
}

TEST_F(Readout, CallSequencesOfTheTable)
{
    for (const CallSequenceRow& row : callSequenceRows()) {
        ASSERT_NO_FATAL_FAILURE(open(768, 512)) << row.name;
        // The driver's answers, in the order the calls come; its polls report the exposure over
        // and then the readout.
        int32_t x2 = 0, y2 = 0, bin = 0, starts = 0, frameWidth = 0, frameHeight = 0;
        auto follow = [&](const std::vector<HostCall>& calls) {
            for (const HostCall& call : calls) {
                if (call.kind == HostCall::Window)
                    x2 = call.x2, y2 = call.y2;
                if (call.kind == HostCall::Binning)
                    bin = call.x2;
                if (call.kind == HostCall::Start) {
                    queue("InitExposure", {call.accepted ? "SUCCES" : "FAILED"});
                    if (++starts == row.readsStart)
                        frameWidth = x2 / bin, frameHeight = y2 / bin;
                }
            }
        };
        follow(row.before);
        follow(row.inFirstWait);
        queueStates({"EXPOSURE_COMPLETED", "Idle"});
        queue("AbortExposure", {"SUCCES", "TimeDone = 120"});
        const std::vector<uint16_t> frame = driverFrame(frameWidth, frameHeight);
        TD_SetImage(frame.data(), static_cast<int32_t>(frame.size()), 1);

        auto run = [&](const HostCall& call) {
            switch (call.kind) {
            case HostCall::Window:
                EXPECT_EQ(plugin.PluginSetWindow(1, 1, call.x2, call.y2), 1) << row.name;
                break;
            case HostCall::Binning:
                EXPECT_EQ(plugin.PluginSetBinning(call.x2), 1) << row.name;
                break;
            case HostCall::Pose:
                EXPECT_EQ(plugin.PluginSetPose(call.seconds), 1) << row.name;
                break;
            case HostCall::Start:
                EXPECT_EQ(plugin.PluginStartPose(), 1) << row.name;
                break;
            case HostCall::Stop:
                EXPECT_EQ(plugin.PluginStopPose(), 1) << row.name << ": the stop reached the driver";
                break;
            case HostCall::ReopenRefused:
                queue("OPEN_Driver", {"FAILED", "ParamSetup1 = 300 is outside 0 to 255"});
                EXPECT_EQ(plugin.PluginOpen(), 0) << row.name;
                break;
            }
        };
        GuardedImage image(row.maxWidth, row.maxHeight);
        ASSERT_TRUE(image.ready());
        EXPECT_EQ(readOutAfterTheCalls(plugin, row, run, image), row.result) << row.name;
        EXPECT_EQ(image.check(row.w, row.h, pattern), "") << row.name;
        EXPECT_EQ(TD_RefusedWrites(), refusedWritesBefore) << row.name << ": the buffer must hold the whole frame";
    }
}

TEST_F(Readout, TheWaitLeavesTheProcessorIdle)
{
    ASSERT_NO_FATAL_FAILURE(expose(765, 510, 2));
    // 30 polls of an exposure still running: three seconds of waiting.
    for (int i = 0; i < 29; ++i)
        queueStates({"EXPOSING"});
    queueStates({"EXPOSURE_COMPLETED", "Idle"});
    HostImage image(2000, 2000);
    auto cpuMs = [] {
        FILETIME created, exited, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        auto ms = [](const FILETIME& t) {
            return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
        };
        return ms(kernel) + ms(user);
    };
    const double cpuBefore = cpuMs();
    const double wallBefore = nowMs();
    ASSERT_EQ(plugin.PluginReadCCD(image.reference(), 2000, 2000), 1);
    const double wall = nowMs() - wallBefore;
    const double cpu = cpuMs() - cpuBefore;
    std::printf("readout wait: %.0f ms of processor time over %.0f ms\n", cpu, wall);
    EXPECT_GE(wall, 3100.0);
    // A spinning wait would use about one processor for the whole time.
    EXPECT_LT(cpu, wall * 0.25);
}
}   // namespace orvantelle
