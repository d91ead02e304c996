#include "capture_session.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "capture/plugin_library.h"
#include "fits_writer.h"
#include "frame_header.h"
#include "png_file.h"
#include "preview_stretch.h"
#include "util/unique_handle.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSoftware[] = "orvantelle-capture " ORVANTELLE_VERSION;
constexpr char kTimerWindowClass[] = "OrvantelleCaptureTimers";
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT_PTR kAbortTimer = 2;
constexpr UINT kProgressPeriodMs = 200;

// The host's time source. PluginStartPose calls it with the addresses of its seven begin words:
// year, month and day in EAX, EDX and ECX (regparm(3)), hour, minute, second and millisecond
// pushed in that order and removed by the routine (stdcall), hence the last four parameters
// here in reverse order. The frames carry UTC, as FITS dates are.
void __attribute__((regparm(3), stdcall)) utcTimeSource(uint16_t* year, uint16_t* month, uint16_t* day,
                                                        uint16_t* millisecond, uint16_t* second,
                                                        uint16_t* minute, uint16_t* hour)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    *year = now.wYear;
    *month = now.wMonth;
    *day = now.wDay;
    *hour = now.wHour;
    *minute = now.wMinute;
    *second = now.wSecond;
    *millisecond = now.wMilliseconds;
}

constexpr PluginTimeSource kTimeSource = &utcTimeSource;

CalendarTime utcNow()
{
    CalendarTime t;
    utcTimeSource(&t.year, &t.month, &t.day, &t.millisecond, &t.second, &t.minute, &t.hour);
    return t;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fixed1(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string formatNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What the timer messages see of the frame being taken. They arrive only while the plug-in's
// readout wait dispatches the thread's messages, so every refresh shows that they keep flowing.
struct FrameProgress {
    PluginLibrary& plugin;
    CaptureConsole& console;
    std::string label;              // "frame 1/2"
    double exposureSeconds = 0;
    Clock::time_point start;
    bool stopAsked = false;
    bool stopAccepted = false;
    int timerRefreshes = 0;         // progress timer messages dispatched during the frame
    std::string lastLine;
    int lastWholeSecond = -1;
    bool lastWasExposing = false;

    void refresh()
    {
        const double elapsed = secondsSince(start);
        const bool exposing = elapsed < exposureSeconds && !stopAsked;
        std::string line = label + ": ";
        if (exposing)
            line += "exposing " + fixed1(elapsed) + " s of " + fixed1(exposureSeconds) + " s";
        else
            line += "reading out (" + fixed1(elapsed) + " s since the start)";
        if (console.liveProgress) {
            show(line);
            return;
        }
        // A log gets a line per second of exposure and one when the readout begins.
        const int wholeSecond = static_cast<int>(elapsed);
        if ((exposing && wholeSecond != lastWholeSecond) || (!exposing && lastWasExposing))
            console.out << line << std::endl;
        lastWholeSecond = wholeSecond;
        lastWasExposing = exposing;
    }

    void show(const std::string& line)
    {
        std::string padded = line;
        if (padded.size() < lastLine.size())
            padded.append(lastLine.size() - padded.size(), ' ');
        console.out << '\r' << padded << std::flush;
        lastLine = line;
    }

    void stop()
    {
        stopAsked = true;
        stopAccepted = plugin.PluginStopPose() != 0;
        const std::string line = label + ": stop asked after " + fixed1(secondsSince(start)) + " s"
                                 + (stopAccepted ? "" : ", refused by the camera");
        if (console.liveProgress)
            show(line);
        else
            console.out << line << std::endl;
    }

    void finish(const std::string& line)
    {
        if (console.liveProgress) {
            show(line);
            console.out << '\n';
        } else {
            console.out << line << '\n';
        }
    }
};

LRESULT CALLBACK timerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_TIMER)
        return DefWindowProcA(window, message, wParam, lParam);
    auto* progress = reinterpret_cast<FrameProgress*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (progress == nullptr)
        return 0;
    if (wParam == kAbortTimer) {
        KillTimer(window, kAbortTimer);   // one stop per frame
        progress->stop();
    } else if (wParam == kProgressTimer) {
        ++progress->timerRefreshes;
        progress->refresh();
    }
    return 0;
}

// A hidden message-only window that receives the timers of the frame in progress.
UniqueWindow createTimerWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = timerWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kTimerWindowClass;
    RegisterClassA(&windowClass);   // fails harmlessly when an earlier run registered it
    return UniqueWindow(CreateWindowExA(0, kTimerWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr));
}

class ScopedTimer {
public:
    ScopedTimer(HWND window, UINT_PTR id, UINT periodMs) : window_(window), id_(id)
    {
        SetTimer(window_, id_, periodMs, nullptr);
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ~ScopedTimer() { KillTimer(window_, id_); }

private:
    HWND window_;
    UINT_PTR id_;
};

// The frame's progress is what the window's timers report on, for as long as this lives.
class ScopedProgress {
public:
    ScopedProgress(HWND window, FrameProgress& progress) : window_(window)
    {
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&progress));
    }
    ScopedProgress(const ScopedProgress&) = delete;
    ScopedProgress& operator=(const ScopedProgress&) = delete;
    ~ScopedProgress() { SetWindowLongPtrA(window_, GWLP_USERDATA, 0); }

private:
    HWND window_;
};

bool writeBytes(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.close();
    return !file.fail();
}

// The host's own clock around the frame's calls, and what its timers saw: with --dump-raw the
// tests compare the plug-in's timestamps and the message flow with them.
struct HostClockMarks {
    CalendarTime startCalled, startReturned, readoutReturned;
    int timerRefreshes = 0;
    bool stopAsked = false, stopAccepted = false;

    std::string json() const
    {
        auto text = [](const CalendarTime& t) { return "\"" + isoTimestamp(t) + "\""; };
        auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
        return "{\"startCalled\": " + text(startCalled) + ", \"startReturned\": " + text(startReturned)
               + ", \"readoutReturned\": " + text(readoutReturned) + ", \"timerRefreshes\": "
               + std::to_string(timerRefreshes) + ", \"stopAsked\": " + flag(stopAsked)
               + ", \"stopAccepted\": " + flag(stopAccepted) + "}\n";
    }
};

struct CameraProperties {
    std::string pluginName;
    std::string instrument;
    int32_t width = 0, height = 0;
    double pixelWidth = 0, pixelHeight = 0;
    bool hasShutter = false;
    bool hasTemperature = false;
    double temperature = 0;
    int32_t saturation = 0;
};

CameraProperties readProperties(PluginLibrary& plugin)
{
    CameraProperties p;
    const char* name = plugin.PluginGetName();
    p.pluginName = name != nullptr ? name : "";
    p.instrument = instrumentName(p.pluginName);
    p.width = plugin.PluginGetXSize();
    p.height = plugin.PluginGetYSize();
    p.pixelWidth = plugin.PluginGetXPixelSize();
    p.pixelHeight = plugin.PluginGetYPixelSize();
    p.hasShutter = plugin.PluginHasAShutter() != 0;
    p.hasTemperature = plugin.PluginHasTemperature() != 0;
    if (p.hasTemperature)
        p.temperature = plugin.PluginGetTemperature();
    p.saturation = plugin.PluginGetSaturationLevel();
    return p;
}

void printProperties(const CameraProperties& p, std::ostream& out)
{
    out << "Camera      " << (p.instrument.empty() ? "(no name)" : p.instrument) << '\n'
        << "Sensor      " << p.width << " x " << p.height << " pixels of " << formatNumber(p.pixelWidth)
        << " x " << formatNumber(p.pixelHeight) << " um\n"
        << "Shutter     " << (p.hasShutter ? "yes" : "none") << '\n'
        << "Cooling     "
        << (p.hasTemperature ? "temperature regulation, now " + fixed1(p.temperature) + " C"
                             : std::string("no temperature regulation"))
        << '\n'
        << "Saturation  " << p.saturation << '\n';
}

struct Acquisition {
    CaptureWindow window;
    int32_t binning = 1;
    int32_t width = 0, height = 0;   // the binned window: the image table's size
};

class Session {
public:
    Session(const CaptureOptions& options, CaptureConsole console) : options_(options), console_(console) {}

    CaptureStatus run(const std::string& pluginPath)
    {
        if (!plugin_.load(pluginPath))
            return fail(CaptureStatus::PluginUnusable, "the plug-in is not usable: " + plugin_.error());
        plugin_.PluginIsUsedUnderNT();
        if (options_.showConfig && plugin_.PluginHasCfgWindow())
            plugin_.PluginShowCfgWindow();
        if (!plugin_.PluginOpen())
            return fail(CaptureStatus::OpenFailed,
                        "the camera did not open (is CCD_Driver.dll beside the program, and the camera "
                        "interface reachable? --config sets its address)");
        const CaptureStatus status = capture();
        // A host closes what it opened, whatever became of the frames.
        plugin_.PluginClose();
        return status;
    }

private:
    CaptureStatus capture()
    {
        camera_ = readProperties(plugin_);
        printProperties(camera_, console_.out);
        if (const CaptureStatus s = configure(); s != CaptureStatus::Done)
            return s;
        std::error_code error;
        std::filesystem::create_directories(options_.outputDir, error);
        if (error)
            return fail(CaptureStatus::WriteFailed, "cannot create the folder " + options_.outputDir + ": "
                                                        + error.message());
        timerWindow_ = createTimerWindow();
        if (!timerWindow_)
            return fail(CaptureStatus::ReadoutFailed, "cannot create the timer window (error "
                                                          + std::to_string(GetLastError()) + ")");
        for (int32_t n = 1; n <= options_.frames; ++n) {
            if (const CaptureStatus s = takeFrame(n); s != CaptureStatus::Done)
                return s;
        }
        return CaptureStatus::Done;
    }

    CaptureStatus fail(CaptureStatus status, const std::string& message)
    {
        console_.err << "orvantelle-capture: " << message << std::endl;
        return status;
    }

    CaptureStatus configure()
    {
        acquisition_.window = options_.window.value_or(CaptureWindow{1, 1, camera_.width, camera_.height});
        const CaptureWindow& w = acquisition_.window;
        const std::string windowText = std::to_string(w.x1) + "," + std::to_string(w.y1) + ","
                                       + std::to_string(w.x2) + "," + std::to_string(w.y2);
        if (!plugin_.PluginSetWindow(w.x1, w.y1, w.x2, w.y2))
            return fail(CaptureStatus::SettingRefused, "the camera refused the window " + windowText
                                                           + " (the sensor has " + std::to_string(camera_.width)
                                                           + " x " + std::to_string(camera_.height) + " pixels)");
        if (!plugin_.PluginSetBinning(options_.binning))
            return fail(CaptureStatus::SettingRefused,
                        "the camera refused the binning " + std::to_string(options_.binning));
        if (!plugin_.PluginSetPose(options_.exposureSeconds))
            return fail(CaptureStatus::SettingRefused,
                        "the camera refused the exposure time " + formatNumber(options_.exposureSeconds) + " s");
        acquisition_.binning = options_.binning;
        acquisition_.width = (w.x2 - w.x1 + 1) / options_.binning;
        acquisition_.height = (w.y2 - w.y1 + 1) / options_.binning;
        if (acquisition_.width < 1 || acquisition_.height < 1)
            return fail(CaptureStatus::SettingRefused, "the window " + windowText + " holds no whole pixel at binning "
                                                           + std::to_string(options_.binning));
        // The plug-in's open puts the shutter back to following the exposure: set it after.
        if (options_.dark) {
            plugin_.PluginShutterClosed();
            if (!camera_.hasShutter)
                console_.err << "orvantelle-capture: warning: the camera has no shutter; cover it for a dark frame"
                             << std::endl;
        } else {
            plugin_.PluginShutterSynchro();
        }
        plugin_.PluginSetHourServer(kTimeSource);
        if (!expandNamePattern(options_.namePattern, 1, options_.dark))
            return fail(CaptureStatus::BadCommandLine, "the name pattern " + options_.namePattern
                                                           + " gives no file name");
        if (options_.abortAfterSeconds && *options_.abortAfterSeconds >= options_.exposureSeconds)
            console_.out << "note: --abort-after is not shorter than the exposure: no frame is stopped\n";
        console_.out << "Frames      " << options_.frames << (options_.dark ? " dark" : " light") << " of "
                     << formatNumber(options_.exposureSeconds) << " s, window " << windowText << ", binning "
                     << options_.binning << ": " << acquisition_.width << " x " << acquisition_.height
                     << " pixels\n";
        return CaptureStatus::Done;
    }

    CaptureStatus takeFrame(int32_t n)
    {
        const int32_t width = acquisition_.width;
        const int32_t height = acquisition_.height;
        // The host's image table: rows of 16-bit cells, the table of row addresses, and the
        // word holding the table's address, whose address PluginReadCCD takes.
        std::vector<uint16_t> cells(static_cast<std::size_t>(width) * height, 0);
        std::vector<uint16_t*> rows(height);
        for (int32_t r = 0; r < height; ++r)
            rows[r] = cells.data() + static_cast<std::size_t>(r) * width;
        uint16_t** table = rows.data();

        FrameProgress progress{plugin_, console_};
        progress.label = "frame " + std::to_string(n) + "/" + std::to_string(options_.frames);
        progress.exposureSeconds = options_.exposureSeconds;
        const ScopedProgress reporting(timerWindow_.get(), progress);

        progress.start = Clock::now();
        HostClockMarks marks;
        marks.startCalled = utcNow();
        plugin_.PluginStartPose();
        marks.startReturned = utcNow();
        progress.refresh();
        const ScopedTimer refreshes(timerWindow_.get(), kProgressTimer, kProgressPeriodMs);
        std::optional<ScopedTimer> stop;
        if (options_.abortAfterSeconds && *options_.abortAfterSeconds < options_.exposureSeconds) {
            const double ms = *options_.abortAfterSeconds * 1000.0;
            stop.emplace(timerWindow_.get(), kAbortTimer, static_cast<UINT>(ms < 1 ? 1 : ms));
        }
        // Right after the start: the plug-in's readout waits for the end of the exposure itself.
        const bool readOut = plugin_.PluginReadCCD(&table, width, height) != 0;
        const double took = secondsSince(progress.start);
        marks.readoutReturned = utcNow();
        marks.timerRefreshes = progress.timerRefreshes;
        marks.stopAsked = progress.stopAsked;
        marks.stopAccepted = progress.stopAccepted;
        if (!readOut) {
            progress.finish(progress.label + ": readout failed after " + fixed1(took) + " s");
            return fail(CaptureStatus::ReadoutFailed, "the camera's readout of frame " + std::to_string(n) + " failed");
        }

        FrameDescription frame;
        plugin_.PluginGetCCDDateBegin(&frame.begin.year, &frame.begin.month, &frame.begin.day);
        plugin_.PluginGetCCDTimeBegin(&frame.begin.hour, &frame.begin.minute, &frame.begin.second,
                                      &frame.begin.millisecond);
        plugin_.PluginGetCCDDateEnd(&frame.end.year, &frame.end.month, &frame.end.day);
        plugin_.PluginGetCCDTimeEnd(&frame.end.hour, &frame.end.minute, &frame.end.second, &frame.end.millisecond);
        frame.requestedSeconds = options_.exposureSeconds;
        frame.aborted = progress.stopAccepted;
        frame.dark = options_.dark;
        frame.binning = acquisition_.binning;
        frame.x1 = acquisition_.window.x1;
        frame.y1 = acquisition_.window.y1;
        frame.pixelWidthMicrons = camera_.pixelWidth;
        frame.pixelHeightMicrons = camera_.pixelHeight;
        frame.instrument = camera_.instrument;
        frame.software = kSoftware;
        frame.written = utcNow();
        progress.finish(progress.label + ": exposed " + formatNumber(exposureSeconds(frame)) + " s from "
                        + isoTimestamp(frame.begin) + " UTC, done after " + fixed1(took) + " s");
        return writeFrame(n, frame, cells, marks);
    }

    CaptureStatus writeFrame(int32_t n, const FrameDescription& frame, const std::vector<uint16_t>& cells,
                             const HostClockMarks& marks)
    {
        const int32_t width = acquisition_.width;
        const int32_t height = acquisition_.height;
        // configure() has checked the pattern, and whether it expands does not depend on n.
        const std::string name = expandNamePattern(options_.namePattern, n, options_.dark).value_or("frame");
        const std::filesystem::path base = std::filesystem::path(options_.outputDir) / name;
        const std::filesystem::path fitsPath = base.string() + ".fits";
        const std::filesystem::path pngPath = base.string() + ".png";

        const std::vector<uint8_t> fits = encodeFitsImage(frameHeader(frame), cells, width, height);
        if (!writeBytes(fitsPath, fits.data(), fits.size()))
            return fail(CaptureStatus::WriteFailed, "cannot write " + fitsPath.string());
        const std::vector<uint8_t> gray = stretchToGray(cells, automaticStretch(cells));
        if (!writeGrayPng(pngPath.string(), gray, width, height))
            return fail(CaptureStatus::WriteFailed, "cannot write " + pngPath.string());
        if (options_.dumpRaw) {
            const std::filesystem::path rawPath = base.string() + ".raw";
            // x86 keeps the cells little-endian: the bytes go out as they lie in memory.
            if (!writeBytes(rawPath, cells.data(), cells.size() * sizeof(uint16_t)))
                return fail(CaptureStatus::WriteFailed, "cannot write " + rawPath.string());
            const std::filesystem::path hostPath = base.string() + ".host.json";
            const std::string json = marks.json();
            if (!writeBytes(hostPath, json.data(), json.size()))
                return fail(CaptureStatus::WriteFailed, "cannot write " + hostPath.string());
        }
        console_.out << "wrote " << fitsPath.string() << " and " << pngPath.string() << std::endl;
        return CaptureStatus::Done;
    }

    const CaptureOptions& options_;
    CaptureConsole console_;
    PluginLibrary plugin_;
    CameraProperties camera_;
    Acquisition acquisition_;
    UniqueWindow timerWindow_;
};

}  // namespace

CaptureStatus runCapture(const CaptureOptions& options, const std::string& pluginPath, CaptureConsole console)
{
    Session session(options, console);
    return session.run(pluginPath);
}
