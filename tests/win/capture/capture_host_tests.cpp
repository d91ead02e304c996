// The capture host in-process, against the real plug-in and the scriptable test driver: what it
// asks of the camera, the frame it writes, and each way a capture fails, with its exit status.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_session.h"
#include "test_driver_api.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

void queueTexts(const char* command, std::initializer_list<const char*> texts)
{
    std::vector<const char*> v(texts);
    TD_QueueTexts(command, static_cast<int32_t>(v.size()), v.data());
}

uint16_t pattern(int32_t row, int32_t column)
{
    return static_cast<uint16_t>(row * 1000 + column * 3 + 40000);
}

// A 64 x 48 camera without shutter, with temperature regulation.
void scriptCameraOnly()
{
    TD_Reset();
    queueTexts("GetCCD_infos", {"SUCCES", "InfoCCD_NAME = Scripted Cam", "InfoCCD_HasRegulationTempCaps = TRUE",
                                "InfoCCD_HasEmbeddedShutter = FALSE", "InfoCCD_PixelsSizeX = 7400",
                                "InfoCCD_PixelsSizeY = 7400"});
    queueTexts("GetClockModes", {"SUCCES", "WidthPixels = 64", "HeightPixels = 48"});
}

// ... whose exposure is over at the first poll and whose readout takes two more.
void scriptCamera()
{
    scriptCameraOnly();
    for (const char* state : {"EXPOSURE_COMPLETED", "READOUT_in_PROGRESS", "READOUT_in_PROGRESS", "Idle"})
        queueTexts("CCDStatus", {"SUCCES", state});
}

// The frame as the driver hands it over for a window and binning: samples with their bytes
// exchanged, as the plug-in expects them.
void setImage(int32_t width, int32_t height)
{
    std::vector<uint16_t> samples;
    for (int32_t r = 1; r <= height; ++r)
        for (int32_t c = 1; c <= width; ++c) {
            const uint16_t v = pattern(r, c);
            samples.push_back(static_cast<uint16_t>((v >> 8) | (v << 8)));
        }
    TD_SetImage(samples.data(), static_cast<int32_t>(samples.size()), 3);
}

std::string commandParameters(const char* name)
{
    for (int32_t i = TD_CommandCount() - 1; i >= 0; --i) {
        const char* text = TD_CommandText(i, 1);
        if (text == nullptr || std::string(text) != name)
            continue;
        std::string all;
        for (int32_t slot = 2; TD_CommandText(i, slot) != nullptr; ++slot)
            all += std::string(TD_CommandText(i, slot)) + "|";
        return all;
    }
    return "(not sent)";
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct CaptureRun {
    CaptureStatus status = CaptureStatus::BadCommandLine;
    std::string out;
    std::string err;
};

CaptureRun capture(const std::vector<std::string>& args, const std::string& plugin = PLUGIN_DLL_PATH)
{
    const ParsedOptions parsed = parseCaptureOptions(args);
    EXPECT_TRUE(parsed.options) << parsed.error;
    std::ostringstream out, err;
    const CaptureStatus status = runCapture(parsed.options.value_or(CaptureOptions{}), plugin, {out, err, false});
    return {status, out.str(), err.str()};
}

// The 16-bit samples of a FITS file's data, as unsigned values.
std::vector<uint16_t> fitsSamples(const std::string& file)
{
    std::size_t end = 0;
    while (end + 80 <= file.size() && file.compare(end, 4, "END ") != 0)
        end += 80;
    const std::size_t data = (end / 2880 + 1) * 2880;
    std::vector<uint16_t> samples;
    for (std::size_t at = data; at + 1 < file.size(); at += 2) {
        const auto high = static_cast<uint8_t>(file[at]);
        const auto low = static_cast<uint8_t>(file[at + 1]);
        samples.push_back(static_cast<uint16_t>(((high << 8) | low) ^ 0x8000));
    }
    return samples;
}

// Closes the plug-in's configuration window from a second thread, as the user would, and notes
// how many driver commands had been sent when it appeared.
class ConfigWindowCloser {
public:
    ConfigWindowCloser() : thread_([this] { run(); }) {}
    ~ConfigWindowCloser() { thread_.join(); }
    ConfigWindowCloser(const ConfigWindowCloser&) = delete;
    ConfigWindowCloser& operator=(const ConfigWindowCloser&) = delete;

    bool sawWindow() const { return commandsBefore_ >= 0; }
    int commandsBeforeWindow() const { return commandsBefore_; }

private:
    // Another test program on the same display may show the same window: only ours is closed.
    static HWND ownWindow(const char* caption)
    {
        for (HWND w = FindWindowExA(nullptr, nullptr, nullptr, caption); w != nullptr;
             w = FindWindowExA(nullptr, w, nullptr, caption)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == GetCurrentProcessId())
                return w;
        }
        return nullptr;
    }

    void run()
    {
        using namespace std::chrono;
        const auto giveUp = steady_clock::now() + seconds(20);
        HWND window = nullptr;
        while (window == nullptr && steady_clock::now() < giveUp) {
            window = ownWindow("Configuration de l'orvantelle");
            std::this_thread::sleep_for(milliseconds(10));
        }
        if (window == nullptr)
            return;
        commandsBefore_ = TD_CommandCount();
        // Until it is gone: a close posted before the modal loop runs may be lost.
        while (IsWindow(window) && steady_clock::now() < giveUp) {
            PostMessageA(window, WM_CLOSE, 0, 0);
            std::this_thread::sleep_for(milliseconds(100));
        }
    }

    std::atomic<int> commandsBefore_{-1};
    std::thread thread_;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(CaptureHost, TakesAFrameThroughThePlugin)
{
    scriptCamera();
    setImage(kWidth, kHeight);
    const CaptureRun run = capture({"--exposure", "0.5", "--output", "frames", "--name", "whole"});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    EXPECT_TRUE(contains(run.out, "Camera      Scripted Cam\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Sensor      64 x 48 pixels of 7.4 x 7.4 um\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Shutter     none\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "Cooling     temperature regulation, now -40.0 C\n")) << run.out;
    EXPECT_EQ(commandParameters("InitExposure"),
              "CCD# = 1|ClockMode = 1|Exposure  = 500|X1 = 1|X2 = 64|Y1 = 1|Y2 = 48|BinningX = 1|BinningY = 1|"
              "ShutterOpen = 1|");

    const std::string fits = readFile("frames\\whole.fits");
    ASSERT_FALSE(fits.empty());
    EXPECT_TRUE(contains(fits, "INSTRUME= 'Scripted Cam'"));
    EXPECT_TRUE(contains(fits, "XPIXSZ  =                  7.4"));
    const std::vector<uint16_t> samples = fitsSamples(fits);
    ASSERT_GE(samples.size(), static_cast<std::size_t>(kWidth * kHeight));
    for (int32_t r = 1; r <= kHeight; ++r)
        for (int32_t c = 1; c <= kWidth; ++c)
            ASSERT_EQ(samples[(r - 1) * kWidth + (c - 1)], pattern(r, c)) << "row " << r << " column " << c;
    EXPECT_FALSE(readFile("frames\\whole.png").empty());
}

TEST(CaptureHost, DarkWindowedBinnedFrame)
{
    scriptCamera();
    // Columns 3 to 42 and rows 5 to 34 at binning 2: 20 x 15 cells.
    setImage(20, 15);
    const CaptureRun run = capture({"--dark", "--window", "3,5,42,34", "--binning", "2", "--exposure", "0.1",
                             "--output", "frames", "--name", "dark"});
    ASSERT_EQ(run.status, CaptureStatus::Done) << run.err;
    EXPECT_EQ(commandParameters("InitExposure"),
              "CCD# = 1|ClockMode = 1|Exposure  = 100|X1 = 3|X2 = 42|Y1 = 5|Y2 = 34|BinningX = 2|BinningY = 2|"
              "ShutterOpen = 0|");
    EXPECT_TRUE(contains(run.err, "no shutter")) << "a dark frame without a shutter is worth a warning";
    const std::string fits = readFile("frames\\dark.fits");
    EXPECT_TRUE(contains(fits, "NAXIS1  =                   20"));
    EXPECT_TRUE(contains(fits, "NAXIS2  =                   15"));
    EXPECT_TRUE(contains(fits, "IMAGETYP= 'Dark Frame'"));
    EXPECT_TRUE(contains(fits, "XORGSUBF=                    1"));
    EXPECT_TRUE(contains(fits, "YORGSUBF=                    2"));
    const std::vector<uint16_t> samples = fitsSamples(fits);
    ASSERT_GE(samples.size(), 300u);
    EXPECT_EQ(samples[0], pattern(1, 1));
    EXPECT_EQ(samples[299], pattern(15, 20));
}

TEST(CaptureHost, ShowsTheConfigurationWindowBeforeConnecting)
{
    scriptCamera();
    setImage(kWidth, kHeight);
    CaptureRun run;
    int commandsBefore = -1;
    {
        ConfigWindowCloser closer;
        run = capture({"--config", "--exposure", "0.1", "--output", "frames", "--name", "configured"});
        commandsBefore = closer.commandsBeforeWindow();
    }
    EXPECT_EQ(commandsBefore, 0) << "the window comes before any driver command (-1: no window seen)";
    EXPECT_EQ(run.status, CaptureStatus::Done) << run.err;
}

TEST(CaptureHost, EachFailureHasItsStatusAndMessage)
{
    struct Case {
        const char* name;
        void (*script)();
        std::vector<std::string> args;
        std::string plugin;
        CaptureStatus want;
        const char* message;
    };
    const Case cases[] = {
        {"plug-in not found", scriptCamera, {}, "Z:\\no\\such\\PluginOrvantelle.dll", CaptureStatus::PluginUnusable,
         "cannot load Z:\\no\\such\\PluginOrvantelle.dll"},
        // A library that is not the plug-in: the driver beside the program.
        {"export missing", scriptCamera, {}, "CCD_Driver.dll", CaptureStatus::PluginUnusable,
         "has no export PluginShowCfgWindow"},
        {"open refused", [] { scriptCamera(); queueTexts("OPEN_Driver", {"FAILED", "no camera"}); }, {},
         PLUGIN_DLL_PATH, CaptureStatus::OpenFailed, "the camera did not open"},
        {"window off the sensor", scriptCamera, {"--window", "1,1,65,48"}, PLUGIN_DLL_PATH,
         CaptureStatus::SettingRefused, "refused the window 1,1,65,48 (the sensor has 64 x 48 pixels)"},
        {"binning 0", scriptCamera, {"--binning", "0"}, PLUGIN_DLL_PATH, CaptureStatus::SettingRefused,
         "refused the binning 0"},
        {"exposure below 0", scriptCamera, {"--exposure", "-1"}, PLUGIN_DLL_PATH, CaptureStatus::SettingRefused,
         "refused the exposure time -1 s"},
        {"window of less than one binned pixel", scriptCamera, {"--window", "1,1,3,3", "--binning", "4"},
         PLUGIN_DLL_PATH, CaptureStatus::SettingRefused, "holds no whole pixel at binning 4"},
        {"status poll failed",
         [] {
             scriptCameraOnly();
             queueTexts("CCDStatus", {"FAILED", "camera gone"});
         },
         {}, PLUGIN_DLL_PATH, CaptureStatus::ReadoutFailed, "the camera's readout of frame 1 failed"},
        {"readout refused", [] { scriptCamera(); queueTexts("StartReadoutCCD", {"FAILED", "no image"}); }, {},
         PLUGIN_DLL_PATH, CaptureStatus::ReadoutFailed, "the camera's readout of frame 1 failed"},
        {"output folder is a file", scriptCamera, {"--output", "a_file"}, PLUGIN_DLL_PATH,
         CaptureStatus::WriteFailed, "cannot create the folder a_file"},
    };
    std::ofstream("a_file") << "not a folder";
    for (const Case& c : cases) {
        c.script();
        // The case's own options come last: a later option overrides an earlier one.
        std::vector<std::string> args = {"--exposure", "0.1", "--output", "failed", "--name", "frame"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DeleteFileA("failed\\frame.fits");
        const CaptureRun run = capture(args, c.plugin);
        EXPECT_EQ(run.status, c.want) << c.name << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.name << ": " << run.err;
        EXPECT_EQ(GetFileAttributesA("failed\\frame.fits"), INVALID_FILE_ATTRIBUTES)
            << c.name << ": no frame is written";
    }
}
