#include "capture_session.h"

#include <windows.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "camera_steps_win.h"
#include "capture_plan.h"
#include "capture_report.h"
#include "capture_timers_win.h"
#include "common/windows_error_text.h"
#include "console_interrupt_win.h"
#include "console_progress.h"
#include "frame_files.h"
#include "frame_names.h"
#include "frame_queue.h"
#include "frame_watch_win.h"
#include "frame_writer_win.h"
#include "host_clock_win.h"
#include "interface/plugin_library.h"
#include "number_text.h"
#include "readout_moment.h"

namespace {

constexpr char kSoftware[] = "orvantelle-capture " ORVANTELLE_VERSION;
constexpr UINT kProgressPeriodMs = 200;
// When PluginReadCCD is called (readout_moment.h). Its first poll comes at once, and is placed
// 2 ms after the exposure's expected end, counted from PluginStartPose's return (the camera
// started no later): enough for the exposure rounded to whole milliseconds and a camera that
// counts in them. A camera that reports its end later loses up to one poll period, as any
// call at an arbitrary moment did; a larger margin would cost every frame its size. No period
// ahead: each of the plug-in's periods runs over its 100 ms (about 1.1 ms under Wine, up to a
// timer tick under Windows), so a poll aimed several periods ahead lands late by their sum.
ReadoutTiming readoutTiming(double exposureSeconds)
{
    return {std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(exposureSeconds)),
            std::chrono::milliseconds(100), std::chrono::milliseconds(2), 0};
}

// File names come in the ANSI code page; JSON is UTF-8.
std::string ansiToUtf8(const std::string& text)
{
    const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring buffer(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), buffer.data(), wide);
    const int narrow = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, utf8.data(), narrow, nullptr, nullptr);
    return utf8;
}

// A frame handed to the writer, as its report and JSON record will need it.
struct PendingFrame {
    std::size_t step = 0;   // from 0
    int32_t number = 1;     // in its step, from 1
    FrameDescription frame;
    std::string label;   // "frame 2/3"
    std::string name;    // its files' name, without extension
};

// The progress line that the run's other lines must not break into, while it is shown.
class ShownProgress {
public:
    ShownProgress(ProgressLine*& shown, ProgressLine& progress) : shown_(shown) { shown_ = &progress; }
    ShownProgress(const ShownProgress&) = delete;
    ShownProgress& operator=(const ShownProgress&) = delete;
    ~ShownProgress() { shown_ = nullptr; }

private:
    ProgressLine*& shown_;
};

class Session {
public:
    Session(const CaptureOptions& options, CaptureConsole console)
        : options_(options), console_(console), report_(options.json ? console.err : console.out)
    {
    }

    CaptureStatus run(const std::string& pluginPath)
    {
        CaptureStatus status = prepare();
        if (status == CaptureStatus::Done) {
            interrupt_.emplace();
            status = openAndTake(pluginPath);
            interrupt_.reset();
        }
        if (status == CaptureStatus::Done)
            report_ << "Done: " << keptFrames(options_.outputDir, written_) << std::endl;
        else if (!written_.empty() || status == CaptureStatus::Interrupted)
            console_.err << "orvantelle-capture: kept " << keptFrames(options_.outputDir, written_) << std::endl;
        return status;
    }

private:
    // All that can be found wrong before the camera is opened.
    CaptureStatus prepare()
    {
        if (const CaptureStatus s = loadSteps(); s != CaptureStatus::Done)
            return s;
        if (const CaptureStatus s = nameFrames(); s != CaptureStatus::Done)
            return s;
        if (const std::string problem = prepareFolder(options_.outputDir); !problem.empty())
            return fail(CaptureStatus::WriteFailed, problem);
        if (!options_.overwrite) {
            std::vector<std::string> paths;
            for (const std::vector<std::string>& names : names_)
                for (const std::string& name : names)
                    for (std::string_view extension : frameFileExtensions(options_.dumpRaw))
                        paths.push_back(pathInFolder(options_.outputDir, name + std::string(extension)));
            const std::vector<std::string> existing = existingPaths(paths);
            if (!existing.empty())
                return fail(CaptureStatus::WriteFailed,
                            existing.front() + " exists"
                                + (existing.size() > 1 ? " (and " + std::to_string(existing.size() - 1) + " more files)"
                                                       : std::string())
                                + ": --overwrite replaces it, or give another --name or --output");
        }
        return CaptureStatus::Done;
    }

    CaptureStatus loadSteps()
    {
        if (options_.planPath.empty()) {
            steps_.push_back({options_.step, 0});
            return CaptureStatus::Done;
        }
        std::ifstream file(options_.planPath, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        if (!file)
            return fail(CaptureStatus::BadCommandLine, "cannot read the plan " + options_.planPath);
        ParsedPlan plan = parsePlan(text.str(), options_.step);
        if (!plan.error.empty())
            return fail(CaptureStatus::BadCommandLine, options_.planPath + ", " + plan.error);
        steps_ = std::move(plan.steps);
        return CaptureStatus::Done;
    }

    CaptureStatus nameFrames()
    {
        std::vector<StepFrames> counts;
        int64_t total = 0;
        for (const PlanStep& step : steps_) {
            counts.push_back({step.settings.type, step.settings.frames});
            total += step.settings.frames;
        }
        const std::string pattern = runNamePattern(options_.namePattern, total);
        auto names = frameNames(pattern, counts);
        if (!names)
            return fail(CaptureStatus::BadCommandLine,
                        "the name pattern " + options_.namePattern + " gives no file name");
        if (pattern != options_.namePattern)
            report_ << "note: the name " << options_.namePattern << " has no {n} and is used for " << total
                    << " frames: they are " << names->front().front() << " and on\n";
        names_ = std::move(*names);
        return CaptureStatus::Done;
    }

    CaptureStatus openAndTake(const std::string& pluginPath)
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
        const CaptureStatus status = takeAll();
        // A host closes what it opened, whatever became of the frames.
        plugin_.PluginClose();
        return status;
    }

    CaptureStatus takeAll()
    {
        camera_ = readProperties(plugin_);
        report_ << propertyReport(camera_);
        if (const CaptureStatus s = checkSteps(); s != CaptureStatus::Done)
            return s;
        warnAboutSpace();
        plugin_.PluginSetHourServer(kUtcTimeSource);
        timerWindow_ = createTimerWindow();
        if (!timerWindow_)
            return fail(CaptureStatus::ReadoutFailed,
                        "cannot create the timer window: " + windowsErrorText(GetLastError()));
        interrupt_->postTo(timerWindow_.get());
        const HWND window = timerWindow_.get();
        queue_.emplace(writeFrame, [window] { PostMessageA(window, kFilesWrittenMessage, 0, 0); });
        const CaptureStatus taking = takeFrames();
        // Nothing read out is lost at the end, whatever ended the run: the writer finishes first.
        queue_->waitUntilIdle();
        const CaptureStatus writing = reportWritten();
        queue_.reset();
        // A frame thought kept and not written is the worst news: its status wins.
        return writing != CaptureStatus::Done ? writing : taking;
    }

    CaptureStatus takeFrames()
    {
        for (std::size_t s = 0; s < steps_.size(); ++s) {
            applyStep(plugin_, cameraSteps_[s], steps_[s].settings);
            for (int32_t n = 1; n <= steps_[s].settings.frames; ++n) {
                if (interrupt_->requested())
                    return fail(CaptureStatus::Interrupted, "interrupted before " + frameLabel(s, n));
                // A write that failed meanwhile stops the run before another exposure.
                if (const CaptureStatus status = reportWritten(); status != CaptureStatus::Done)
                    return status;
                if (const CaptureStatus status = takeFrame(s, n); status != CaptureStatus::Done)
                    return status;
            }
        }
        return CaptureStatus::Done;
    }

    std::string frameLabel(std::size_t s, int32_t n) const
    {
        const std::string frame = "frame " + std::to_string(n) + "/" + std::to_string(steps_[s].settings.frames);
        if (steps_.size() == 1)
            return frame;
        return "step " + std::to_string(s + 1) + "/" + std::to_string(steps_.size()) + ", " + frame;
    }

    CaptureStatus fail(CaptureStatus status, const std::string& message)
    {
        say(console_.err, "orvantelle-capture: " + message);
        return status;
    }

    // A line of its own, also while a frame's progress line is shown.
    void say(std::ostream& stream, const std::string& text)
    {
        if (progress_ != nullptr)
            progress_->interject(stream, text);
        else
            stream << text << std::endl;
    }

    // Every step against the camera before the first exposure: a bad last step costs no frame.
    CaptureStatus checkSteps()
    {
        const CameraLimits limits = probeLimits(plugin_);
        for (std::size_t s = 0; s < steps_.size(); ++s) {
            const PlanStep& planStep = steps_[s];
            const std::string where =
                planStep.lineNumber > 0 ? "plan line " + std::to_string(planStep.lineNumber) + ": " : std::string();
            const StepCheck check = checkStep(plugin_, camera_, limits, planStep.settings);
            if (!check.refusal.empty())
                return fail(CaptureStatus::SettingRefused, where + check.refusal);
            for (const std::string& warning : check.warnings)
                console_.err << "orvantelle-capture: warning: " << where << warning << std::endl;
            for (const std::string& note : check.notes)
                report_ << "note: " << where << note << '\n';
            if (options_.abortAfterSeconds && *options_.abortAfterSeconds >= check.step.exposureSeconds)
                report_ << "note: " << where << "--abort-after is not shorter than the exposure: no frame is stopped\n";
            cameraSteps_.push_back(check.step);
            report_ << stepSummary(planStep.settings, check.step.exposureSeconds, check.step.window, check.step.width,
                                   check.step.height, static_cast<int>(s + 1), static_cast<int>(steps_.size()));
        }
        return CaptureStatus::Done;
    }

    // A warning, not a refusal: the estimate of a frame's files is rough, and frames are kept
    // until the disk is full.
    void warnAboutSpace()
    {
        const std::optional<uint64_t> free = freeBytes(options_.outputDir);
        if (!free)
            return;
        uint64_t needed = 0;
        int64_t frames = 0;
        for (std::size_t s = 0; s < steps_.size(); ++s) {
            const uint64_t perFrame = frameFileBytes(cameraSteps_[s].width, cameraSteps_[s].height, options_.dumpRaw);
            needed += perFrame * static_cast<uint64_t>(steps_[s].settings.frames);
            frames += steps_[s].settings.frames;
        }
        if (*free < needed)
            console_.err << "orvantelle-capture: warning: the folder " << options_.outputDir << " has " << *free / 1024
                         << " KB free, and the " << frames << " frames may need up to " << needed / 1024 << " KB"
                         << std::endl;
    }

    CaptureStatus takeFrame(std::size_t s, int32_t n)
    {
        const CameraStep& step = cameraSteps_[s];
        const StepSettings& settings = steps_[s].settings;

        ProgressLine progress(report_, console_.liveProgress, frameLabel(s, n), step.exposureSeconds);
        const ShownProgress shown(progress_, progress);
        FrameWatch watch(plugin_, progress, step.exposureSeconds,
                         [this] { return reportWritten() != CaptureStatus::Done; });
        const ScopedFrameEvents events(timerWindow_.get(), watch);

        FrameDescription frame;
        if (camera_.hasTemperature)
            frame.temperature = plugin_.PluginGetTemperature();
        watch.begin();
        HostClockMarks marks;
        marks.startCalled = utcNow();
        plugin_.PluginStartPose();
        marks.startReturned = utcNow();
        const auto exposureStarted = std::chrono::steady_clock::now();   // the camera's start is no later
        progress.refresh(0.0, false);
        const ScopedTimer refreshes(timerWindow_.get(), kProgressTimer, kProgressPeriodMs);
        std::optional<ScopedTimer> stop;
        if (options_.abortAfterSeconds && *options_.abortAfterSeconds < step.exposureSeconds) {
            const double ms = *options_.abortAfterSeconds * 1000.0;
            stop.emplace(timerWindow_.get(), kAbortTimer, static_cast<UINT>(ms < 1 ? 1 : ms));
        }
        // The frame before this one is written while this one is exposed. Its cells go before
        // this frame's are made, and the plug-in obtains its readout buffer (two bytes a sample)
        // as soon as PluginReadCCD is called: so the readout is asked for only once the writer
        // is done, and the process holds two bytes a sample twice at most, however slow the
        // disk. The readout waits for the end of the exposure anyway, so this costs no time
        // while writing a frame takes less than exposing one.
        waitForTheWriter(watch, step.exposureSeconds);
        // The host's image table: rows of 16-bit cells, the table of row addresses, and the
        // word holding the table's address, whose address PluginReadCCD takes.
        std::vector<uint16_t> cells(static_cast<std::size_t>(step.width) * step.height, 0);
        std::vector<uint16_t*> rows(step.height);
        for (int32_t r = 0; r < step.height; ++r)
            rows[r] = cells.data() + static_cast<std::size_t>(r) * step.width;
        uint16_t** table = rows.data();
        waitForTheReadoutMoment(watch, step.exposureSeconds, exposureStarted);
        const bool readOut = plugin_.PluginReadCCD(&table, step.width, step.height) != 0;
        const double took = watch.elapsed();
        marks.readoutReturned = utcNow();
        marks.timerRefreshes = watch.refreshes;
        marks.stopAsked = watch.stopAsked;
        marks.stopAccepted = watch.stopAccepted;
        if (watch.writeFailed) {
            progress.finish((watch.stopAccepted ? "stopped after " : "read out after ") + tenths(took)
                            + " s, not written");
            return fail(CaptureStatus::WriteFailed, progress.label() + " is not written, as the run stops there");
        }
        if (watch.interrupted && watch.stopAccepted) {
            progress.finish("stopped after " + tenths(took) + " s, not written");
            return fail(CaptureStatus::Interrupted,
                        "interrupted: the exposure of " + progress.label() + " was stopped, and nothing of it written");
        }
        if (!readOut) {
            progress.finish("readout failed after " + tenths(took) + " s");
            return fail(CaptureStatus::ReadoutFailed, "the camera's readout of " + progress.label() + " failed");
        }

        plugin_.PluginGetCCDDateBegin(&frame.begin.year, &frame.begin.month, &frame.begin.day);
        plugin_.PluginGetCCDTimeBegin(&frame.begin.hour, &frame.begin.minute, &frame.begin.second,
                                      &frame.begin.millisecond);
        plugin_.PluginGetCCDDateEnd(&frame.end.year, &frame.end.month, &frame.end.day);
        plugin_.PluginGetCCDTimeEnd(&frame.end.hour, &frame.end.minute, &frame.end.second, &frame.end.millisecond);
        frame.requestedSeconds = step.exposureSeconds;
        frame.aborted = watch.stopAccepted;
        frame.type = settings.type;
        frame.binning = settings.binning;
        frame.x1 = step.window.x1;
        frame.y1 = step.window.y1;
        frame.pixelWidthMicrons = camera_.pixelWidth;
        frame.pixelHeightMicrons = camera_.pixelHeight;
        frame.instrument = camera_.instrument;
        frame.software = kSoftware;
        frame.saturation = camera_.saturation;
        frame.observation = settings.observation;
        frame.written = utcNow();
        progress.finish("exposed " + formatSeconds(exposureSeconds(frame)) + " s from " + isoTimestamp(frame.begin)
                        + " UTC, done after " + tenths(took) + " s");

        FrameJob job;
        job.folder = options_.outputDir;
        job.name = names_[s][static_cast<std::size_t>(n - 1)];
        job.width = step.width;
        job.height = step.height;
        job.header = frameHeader(frame);
        job.overwrite = options_.overwrite;
        if (options_.dumpRaw)
            job.hostClockJson = hostClockJson(marks);
        job.cells = std::move(cells);
        // The frame before this one must be in place first: files appear in order and a failure
        // stops the run before a later frame is written. The readout waited for the writer
        // already (waitForTheWriter returns only once it is idle, and only this thread hands
        // frames over): what remains is to hear how that frame went.
        if (reportWritten() != CaptureStatus::Done)
            return fail(CaptureStatus::WriteFailed, progress.label() + " is not written, as the run stops there");
        pending_.push_back({s, n, frame, progress.label(), job.name});
        queue_->submit(std::move(job));
        if (watch.interrupted) {
            // Said only once its files are in place.
            queue_->waitUntilIdle();
            if (const CaptureStatus status = reportWritten(); status != CaptureStatus::Done)
                return status;
            return fail(CaptureStatus::Interrupted,
                        "interrupted: " + progress.label() + " was already read out and is kept");
        }
        return CaptureStatus::Done;
    }

    // Dispatches the thread's messages (the frame's timers, an interrupt, the writer's notice
    // that reports its files) until the writer has no frame left.
    void waitForTheWriter(const FrameWatch& watch, double exposureSeconds)
    {
        bool said = false;
        while (queue_->busy()) {
            if (!said && watch.elapsed() >= exposureSeconds) {
                say(report_, "waiting for the files of " + pending_.back().label + " to be written");
                said = true;
            }
            // The writer's notice is a posted message: it ends the sleep at once. The timeout
            // only bounds how late the message above can come.
            MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }

    // Dispatches the thread's messages, as the writer's wait does, until the moment at which a
    // poll of the plug-in's falls just after the exposure's expected end; a stop the camera
    // accepted ends the exposure, and the wait, at once.
    void waitForTheReadoutMoment(const FrameWatch& watch, double exposureSeconds,
                                 std::chrono::steady_clock::time_point started)
    {
        using namespace std::chrono;
        const steady_clock::time_point now = steady_clock::now();
        const steady_clock::time_point callAt =
            now + readoutCallDelay(readoutTiming(exposureSeconds), duration_cast<microseconds>(now - started));
        for (auto left = callAt - now; left > left.zero() && !watch.stopAccepted; left = callAt - steady_clock::now()) {
            MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(ceil<milliseconds>(left).count()), QS_ALLINPUT,
                                        MWMO_INPUTAVAILABLE);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }

    // The frames whose files the writer has finished, in order: their lines in the report and
    // their JSON records. WriteFailed once one failed (and from then on), else Done.
    CaptureStatus reportWritten()
    {
        for (FrameQueue::Written& written : queue_->takeWritten()) {
            const PendingFrame frame = std::move(pending_.front());
            pending_.pop_front();
            if (!reportFrame(frame, written.result))
                writeFailed_ = true;
        }
        return writeFailed_ ? CaptureStatus::WriteFailed : CaptureStatus::Done;
    }

    // False when a file of the frame is not in place (the message says which and why).
    bool reportFrame(const PendingFrame& frame, const FrameWriteResult& result)
    {
        if (result.written.empty()) {
            fail(CaptureStatus::WriteFailed, result.error + "; " + frame.label + " is lost");
            return false;
        }
        written_.push_back(frame.name);
        // The FITS image is the frame: a script hears of it even when its preview failed.
        if (options_.json)
            say(console_.out, frameRecordJson(record(frame, result)));
        if (!result.error.empty()) {
            fail(CaptureStatus::WriteFailed, result.error);
            return false;
        }
        say(report_, "wrote " + result.written[0] + " and " + result.written[1]);
        return true;
    }

    FrameRecord record(const PendingFrame& pending, const FrameWriteResult& result) const
    {
        const FrameDescription& frame = pending.frame;
        FrameRecord r;
        r.fits = ansiToUtf8(result.written[0]);
        r.png = result.written.size() > 1 ? ansiToUtf8(result.written[1]) : std::string();
        r.type = frame.type;
        r.step = static_cast<int>(pending.step + 1);
        r.frame = pending.number;
        r.dateObs = isoTimestamp(frame.begin);
        r.dateEnd = isoTimestamp(frame.end);
        r.exposureSeconds = exposureSeconds(frame);
        r.binning = frame.binning;
        r.window = cameraSteps_[pending.step].window;
        r.minimum = result.statistics.minimum;
        r.median = result.statistics.median;
        r.maximum = result.statistics.maximum;
        return r;
    }

    const CaptureOptions& options_;
    CaptureConsole console_;
    std::ostream& report_;
    std::vector<PlanStep> steps_;
    std::vector<std::vector<std::string>> names_;   // per step, per frame
    std::vector<CameraStep> cameraSteps_;
    PluginLibrary plugin_;
    CameraProperties camera_;
    UniqueWindow timerWindow_;
    std::optional<ConsoleInterrupt> interrupt_;
    std::vector<std::string> written_;   // the names of the frames in place
    std::optional<FrameQueue> queue_;    // during the frames: the writer beside the camera
    std::deque<PendingFrame> pending_;   // handed to the writer, not yet reported
    bool writeFailed_ = false;
    ProgressLine* progress_ = nullptr;   // the frame's progress line while it is shown
};

}  // namespace

CaptureStatus runCapture(const CaptureOptions& options, const std::string& pluginPath, CaptureConsole console)
{
    Session session(options, console);
    return session.run(pluginPath);
}
