#include "capture/run/capture_session.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <vector>

#include "capture/analysis/flat_exposure.h"
#include "capture/analysis/sun_times.h"
#include "capture/hooks/hook_process_win.h"
#include "capture/plan/frame_names.h"
#include "capture/run/camera_steps_win.h"
#include "capture/run/capture_report.h"
#include "capture/run/capture_timers_win.h"
#include "capture/run/console_interrupt_win.h"
#include "capture/run/console_progress.h"
#include "capture/run/frame_watch_win.h"
#include "capture/run/host_clock_win.h"
#include "capture/run/message_waits_win.h"
#include "capture/run/open_failure_win.h"
#include "capture/run/readout_wait_win.h"
#include "capture/run/run_preparation_win.h"
#include "capture/run/run_schedule.h"
#include "capture/run/start_time.h"
#include "capture/run/written_frames_win.h"
#include "capture/util/number_text.h"
#include "capture/writing/frame_files.h"
#include "capture/writing/frame_queue.h"
#include "capture/writing/frame_writer_win.h"
#include "capture/writing/preview_stretch.h"
#include "common/windows_error_text.h"
#include "interface/plugin_library.h"
#include "project_version.h"

namespace orvantelle {

namespace {

constexpr char kSoftware[] = "orvantelle-capture " ORVANTELLE_VERSION;
constexpr UINT kProgressPeriodMs = 200;
// The longest test exposure of a flat to a level: a panel or a sky that needs more is too dim
// for flats, and the search is not left to try the camera's hours.
constexpr int64_t kLongestFlatMs = 60'000;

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
        CaptureStatus status = prepareRun(options_, report_, console_.err, run_);
        if (status == CaptureStatus::Done && run_.frames.empty()) {
            // A resumed run whose frames are all there: the camera is not even opened.
            report_ << "Done: nothing to take" << std::endl;
            return status;
        }
        if (status == CaptureStatus::Done && options_.startAt)
            status = planTheStart();
        if (status == CaptureStatus::Done) {
            namer_.emplace(run_.folderFiles, !options_.overwrite);
            written_.emplace(options_, console_, report_, *namer_,
                             [this](std::ostream& stream, const std::string& text) { say(stream, text); });
            interrupt_.emplace();
            status = openAndTake(pluginPath);
            interrupt_.reset();
        }
        const std::vector<std::string> kept = written_ ? written_->kept() : std::vector<std::string>();
        if (status == CaptureStatus::Done)
            report_ << "Done: " << keptFrames(options_.outputDir, kept) << std::endl;
        else if (!kept.empty() || status == CaptureStatus::Interrupted)
            console_.err << "orvantelle-capture: kept " << keptFrames(options_.outputDir, kept) << std::endl;
        if (namer_)
            report_ << numbersTaken(namer_->ranges()) << std::flush;
        return status;
    }

private:
    CaptureStatus openAndTake(const std::string& pluginPath)
    {
        if (!plugin_.load(pluginPath))
            return fail(CaptureStatus::PluginUnusable, "the plug-in is not usable: " + plugin_.error());
        plugin_.PluginIsUsedUnderNT();
        // The plug-in's own limits of the binning and the exposure time need no camera: a step
        // they refuse is told before the camera is opened (and its configuration window shown).
        limits_ = probeLimits(plugin_);
        if (const CaptureStatus s = checkSettingsWithoutCamera(); s != CaptureStatus::Done)
            return s;
        if (options_.showConfig && plugin_.PluginHasCfgWindow())
            plugin_.PluginShowCfgWindow();
        if (!plugin_.PluginOpen())
            return fail(CaptureStatus::OpenFailed, "the camera did not open: " + openFailureReason());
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
        if (const CaptureStatus s = checkRoomForTheFrames(options_, run_, cameraSteps_, console_.err);
            s != CaptureStatus::Done)
            return s;
        std::vector<FrameCost> costs;
        for (const ScheduledFrame& frame : run_.frames) {
            const CameraStep& step = cameraSteps_[frame.step];
            costs.push_back({step.exposureSeconds, static_cast<int64_t>(step.width) * step.height});
        }
        estimate_.emplace(std::move(costs), options_.delaySeconds);
        report_ << runTotalLine(*estimate_, run_.frames.size(), options_.delaySeconds);
        plugin_.PluginSetHourServer(kUtcTimeSource);
        timerWindow_ = createTimerWindow();
        if (!timerWindow_)
            return fail(CaptureStatus::ReadoutFailed,
                        "cannot create the timer window: " + windowsErrorText(GetLastError()));
        interrupt_->postTo(timerWindow_.get());
        if (startAt_ && !waitForTheStart())
            return fail(CaptureStatus::Interrupted, "interrupted while waiting for " + startWhat_ + ": no frame taken");
        const HWND window = timerWindow_.get();
        queue_.emplace(writeFrame, [window] { PostMessageA(window, kFilesWrittenMessage, 0, 0); });
        const CaptureStatus taking = takeFrames();
        // Nothing read out is lost at the end, whatever ended the run: the writer finishes first.
        queue_->waitUntilIdle();
        const CaptureStatus writing = reportWritten();
        queue_.reset();
        // A frame thought kept and not written is the worst news: its status wins.
        if (writing != CaptureStatus::Done)
            return writing;
        // An interrupt while the last frame's --after-frame command ran ended the command: the
        // run ends as interrupted all the same.
        if (taking == CaptureStatus::Done && interrupt_->requested())
            return fail(CaptureStatus::Interrupted, "interrupted after the last frame: its files are kept");
        return taking;
    }

    CaptureStatus takeFrames()
    {
        for (std::size_t i = 0; i < run_.frames.size(); ++i) {
            const ScheduledFrame& frame = run_.frames[i];
            if (interrupt_->requested())
                return fail(CaptureStatus::Interrupted, "interrupted before " + frameLabel(frame));
            // A write that failed meanwhile stops the run before another exposure.
            if (const CaptureStatus status = reportWritten(); status != CaptureStatus::Done)
                return status;
            if (i > 0 && options_.delaySeconds > 0) {
                if (!pause(frame))
                    return fail(CaptureStatus::Interrupted, "interrupted before " + frameLabel(frame));
                if (const CaptureStatus status = reportWritten(); status != CaptureStatus::Done)
                    return status;
            }
            const bool stepBegins =
                i == 0 || run_.frames[i - 1].step != frame.step || run_.frames[i - 1].cycle != frame.cycle;
            if (stepBegins) {
                if (const CaptureStatus status =
                        runBefore(HookKind::BeforeStep, options_.beforeStep, options_.beforeStepStops, frame);
                    status != CaptureStatus::Done)
                    return status;
            }
            if (i == 0 || run_.frames[i - 1].step != frame.step)
                applyStep(plugin_, cameraSteps_[frame.step], run_.steps[frame.step].settings);
            // A flat to a level finds its exposure as its step begins, after the step's command
            // has moved the filter: the light may differ each time.
            if (stepBegins && run_.steps[frame.step].settings.levelledFlat()) {
                if (const CaptureStatus status = levelTheFlats(i); status != CaptureStatus::Done)
                    return status;
            }
            if (const CaptureStatus status =
                    runBefore(HookKind::BeforeFrame, options_.beforeFrame, options_.beforeFrameStops, frame);
                status != CaptureStatus::Done)
                return status;
            // A write that failed while the command ran stops the run before the exposure.
            if (const CaptureStatus status = reportWritten(); status != CaptureStatus::Done)
                return status;
            if (const CaptureStatus status = takeFrame(i); status != CaptureStatus::Done)
                return status;
        }
        return CaptureStatus::Done;
    }

    // "step 2/4", "cycle 2/3, step 1/4": the step that begins.
    std::string stepLabel(const ScheduledFrame& frame) const
    {
        const std::string step = "step " + std::to_string(frame.step + 1) + "/" + std::to_string(run_.steps.size());
        if (run_.cycles > 1)
            return "cycle " + std::to_string(frame.cycle) + "/" + std::to_string(run_.cycles) + ", " + step;
        return step;
    }

    HookFrame hookFrame(const ScheduledFrame& frame) const
    {
        const StepSettings& settings = run_.steps[frame.step].settings;
        return {settings.type,
                settings.observation.filter,
                settings.observation.object,
                cameraSteps_[frame.step].exposureSeconds,
                settings.binning,
                frame.number,
                settings.frames,
                static_cast<int32_t>(frame.step + 1),
                static_cast<int32_t>(run_.steps.size()),
                frame.cycle,
                run_.cycles};
    }

    // The user's command before a step or a frame, which the exposure waits for. Its failure is a
    // warning, or with its -stops switch the end of the run; an interrupt ends it and the run.
    CaptureStatus runBefore(HookKind kind, const std::string& command, bool stops, const ScheduledFrame& frame)
    {
        if (command.empty())
            return CaptureStatus::Done;
        const std::string label = kind == HookKind::BeforeStep ? stepLabel(frame) : frameLabel(frame);
        say(report_, "running the " + std::string(hookInfo(kind).option) + " command before " + label);
        const HookCall call{kind, command, hookFrameVariables(kind, hookFrame(frame), widenAnsi), label, options_.json};
        const HookResult result = runHook(call, interrupt_->commandsEnd(), true);
        switch (result.end) {
        case HookEnd::Succeeded:
            return CaptureStatus::Done;
        case HookEnd::Interrupted:
            return fail(CaptureStatus::Interrupted, "interrupted: " + result.problem);
        case HookEnd::Failed:
        case HookEnd::NotStarted:
            break;
        }
        if (stops)
            return fail(CaptureStatus::HookFailed, result.problem + ": the run stops there");
        say(console_.err, "orvantelle-capture: warning: " + result.problem);
        return CaptureStatus::Done;
    }

    // The exposure of the flats of the step that begins at frame `first`, found by test
    // exposures that are not kept; refused, before any flat is written, when none will do.
    CaptureStatus levelTheFlats(std::size_t first)
    {
        const ScheduledFrame& frame = run_.frames[first];
        const std::size_t s = frame.step;
        const StepSettings& settings = run_.steps[s].settings;
        CameraStep& step = cameraSteps_[s];
        const FlatExposureLimits limits{
            limits_.exposure ? limits_.exposure->shortestMs : 1,
            std::min(limits_.exposure ? limits_.exposure->longestMs : kLongestFlatMs, kLongestFlatMs)};
        bool interrupted = false;
        int trials = 0;
        const std::string label = stepLabel(frame);
        const FlatSearchResult found =
            findFlatExposure(limits, *settings.flatAdu, kFlatTolerance, [&](int64_t ms) -> std::optional<double> {
                return testExposure(step, static_cast<double>(ms) / 1000.0,
                                    label + ", test exposure " + std::to_string(++trials), interrupted);
            });
        if (interrupted)
            return fail(CaptureStatus::Interrupted, "interrupted during the test exposures of " + label);
        if (const CaptureStatus status = reportWritten(); status != CaptureStatus::Done)
            return status;
        if (found.outcome != FlatSearchOutcome::Found)
            return fail(found.outcome == FlatSearchOutcome::TrialFailed ? CaptureStatus::ReadoutFailed
                                                                        : CaptureStatus::SettingRefused,
                        stepPlace(s) + label + ": " + found.reason);
        step.exposureSeconds = static_cast<double>(found.exposureMs) / 1000.0;
        plugin_.PluginSetPose(step.exposureSeconds);
        for (std::size_t i = first;
             i < run_.frames.size() && run_.frames[i].step == s && run_.frames[i].cycle == frame.cycle; ++i)
            estimate_->exposureFound(i, step.exposureSeconds);
        say(report_, label + ": " + found.reason);
        return CaptureStatus::Done;
    }

    // A frame exposed and read out for its median alone; none when it could not be (and
    // `interrupted` says whether an interrupt stopped it).
    std::optional<double> testExposure(const CameraStep& step, double seconds, const std::string& label,
                                       bool& interrupted)
    {
        if (interrupt_->requested()) {
            interrupted = true;
            return std::nullopt;
        }
        plugin_.PluginSetPose(seconds);
        ProgressLine progress(report_, console_.liveProgress, label, seconds);
        const ShownProgress shown(progress_, progress);
        FrameWatch watch(plugin_, progress, seconds, [this] { return reportWritten() != CaptureStatus::Done; });
        const ScopedFrameEvents events(timerWindow_.get(), watch);
        watch.begin();
        plugin_.PluginStartPose();
        const auto started = std::chrono::steady_clock::now();
        progress.refresh(0.0, false);
        const ScopedTimer refreshes(timerWindow_.get(), kProgressTimer, kProgressPeriodMs);
        // As for a frame: its cells are made only once the writer is done with the one before.
        waitForTheWriter(watch, seconds);
        std::vector<uint16_t> cells(static_cast<std::size_t>(step.width) * step.height, 0);
        std::vector<uint16_t*> rows(step.height);
        for (int32_t r = 0; r < step.height; ++r)
            rows[r] = cells.data() + static_cast<std::size_t>(r) * step.width;
        uint16_t** table = rows.data();
        waitForTheReadoutMoment(watch, seconds, started);
        const bool readOut = plugin_.PluginReadCCD(&table, step.width, step.height) != 0;
        if (watch.interrupted || watch.writeFailed || !readOut) {
            interrupted = watch.interrupted;
            progress.finish(watch.interrupted ? "stopped" : "not read out");
            return std::nullopt;
        }
        const SampleStatistics statistics = sampleStatistics(cells);
        progress.finish("exposed " + formatSeconds(seconds) + " s: median " + std::to_string(statistics.median)
                        + ", a test exposure, not kept");
        return statistics.median;
    }

    // --start-at: when the first exposure may begin, found before the camera is opened so that a
    // start that never comes is refused at once.
    CaptureStatus planTheStart()
    {
        const StartAt& start = *options_.startAt;
        const auto nowSteady = std::chrono::steady_clock::now();
        if (!start.sun) {
            startWhat_ = clockText(start);
            startAt_ = nowSteady + std::chrono::seconds(static_cast<int64_t>(secondsUntilClock(localNow(), start)));
            return CaptureStatus::Done;
        }
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        const Observation& site = options_.step.observation;
        const SunDescent descent =
            nextSunDescent(now, site.siteLatitude.value_or(0), site.siteLongitude.value_or(0), start.sunAltitude);
        if (!descent.when) {
            if (descent.highest < start.sunAltitude) {
                report_ << "note: " << descent.reason << ": as dark as asked already, the run starts now\n";
                return CaptureStatus::Done;
            }
            return fail(CaptureStatus::BadCommandLine,
                        "--start-at sun=" + formatSeconds(start.sunAltitude) + ": " + descent.reason);
        }
        const std::time_t when = std::chrono::system_clock::to_time_t(*descent.when);
        char clock[16] = "?";
        if (const std::tm* local = std::localtime(&when))
            std::strftime(clock, sizeof clock, "%H:%M:%S", local);
        startWhat_ = "the sun below " + formatSeconds(start.sunAltitude) + " degrees at " + clock;
        startAt_ = nowSteady + (*descent.when - now);
        return CaptureStatus::Done;
    }

    // The countdown to the start, rewritten each second on a console, said once in a log. False
    // when an interrupt ended it.
    bool waitForTheStart()
    {
        bool first = true;
        for (;;) {
            const double left = std::chrono::duration<double>(*startAt_ - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            if (console_.liveProgress)
                report_ << '\r' << countdownLine(startWhat_, left) << "   " << std::flush;
            else if (first)
                report_ << countdownLine(startWhat_, left) << std::endl;
            first = false;
            if (!waitUnlessInterrupted(std::min(left, 1.0), *interrupt_)) {
                if (console_.liveProgress)
                    report_ << std::endl;
                return false;
            }
        }
        if (console_.liveProgress && !first)
            report_ << std::endl;
        return true;
    }

    std::string frameLabel(const ScheduledFrame& frame) const
    {
        return scheduledFrameLabel(frame, run_.steps[frame.step].settings.frames, run_.steps.size(), run_.cycles);
    }

    // Where a message about a step points: the plan file and its line.
    std::string stepPlace(std::size_t s) const
    {
        const int line = run_.steps[s].lineNumber;
        return line > 0 ? options_.planPath + ", plan line " + std::to_string(line) + ": " : std::string();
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

    // Every step against the camera before the first exposure: a bad last step costs no frame,
    // and every refused step is told at once.
    CaptureStatus checkSettingsWithoutCamera()
    {
        CaptureStatus status = CaptureStatus::Done;
        for (std::size_t s = 0; s < run_.steps.size(); ++s) {
            const std::string refusal = settingsRefusal(plugin_, limits_, run_.steps[s].settings);
            if (!refusal.empty())
                status = fail(CaptureStatus::SettingRefused, stepPlace(s) + refusal);
        }
        return status;
    }

    CaptureStatus checkSteps()
    {
        const CameraLimits& limits = limits_;
        CaptureStatus status = CaptureStatus::Done;
        for (std::size_t s = 0; s < run_.steps.size(); ++s) {
            const StepSettings& settings = run_.steps[s].settings;
            const std::string where = stepPlace(s);
            const StepCheck check = checkStep(plugin_, camera_, limits, settings);
            if (!check.refusal.empty()) {
                status = fail(CaptureStatus::SettingRefused, where + check.refusal);
                cameraSteps_.push_back(check.step);
                continue;
            }
            for (const std::string& warning : check.warnings)
                console_.err << "orvantelle-capture: warning: " << where << warning << std::endl;
            for (const std::string& note : check.notes)
                report_ << "note: " << where << note << '\n';
            if (options_.abortAfterSeconds && *options_.abortAfterSeconds >= check.step.exposureSeconds)
                report_ << "note: " << where << "--abort-after is not shorter than the exposure: no frame is stopped\n";
            cameraSteps_.push_back(check.step);
            report_ << stepSummary(settings, check.step.exposureSeconds, check.step.window, check.step.width,
                                   check.step.height, static_cast<int>(s + 1), static_cast<int>(run_.steps.size()));
        }
        if (run_.cycles > 1 && status == CaptureStatus::Done)
            report_ << "Repeat      the " << (run_.steps.size() > 1 ? "steps" : "step") << " " << run_.cycles
                    << " times\n";
        return status;
    }

    CaptureStatus takeFrame(std::size_t index)
    {
        const ScheduledFrame& scheduled = run_.frames[index];
        const std::size_t s = scheduled.step;
        const CameraStep& step = cameraSteps_[s];
        const StepSettings& settings = run_.steps[s].settings;
        // Named as it begins: {time} is its start, {date} its night; a flat to a level by the
        // exposure found.
        StepSettings naming = settings;
        if (settings.levelledFlat())
            naming.exposureSeconds = step.exposureSeconds;
        const auto named = namer_->next(run_.patterns[s], nameValues(naming, localNow()));
        if (!named)
            return fail(CaptureStatus::WriteFailed, "the name pattern " + settings.namePattern + " gives no name");
        if (!named->replaced.empty() && !replacedSaid_) {
            replacedSaid_ = true;
            report_ << "note: a Windows file name cannot hold some characters of the names (" << named->replaced
                    << "): " << named->name << "\n";
        }

        ProgressLine progress(report_, console_.liveProgress, frameLabel(scheduled), step.exposureSeconds,
                              settings.type == FrameType::Bias);
        progress.showRunLeft([this, index](double elapsed) { return estimate_->secondsLeft(index, elapsed); });
        const ShownProgress shown(progress_, progress);
        FrameWatch watch(plugin_, progress, step.exposureSeconds,
                         [this] { return reportWritten() != CaptureStatus::Done; });
        const ScopedFrameEvents events(timerWindow_.get(), watch);

        // No temperature: the plug-in's is the same whatever the sensor's, so no CCD-TEMP.
        FrameDescription frame;
        watch.begin();
        if (lastReadoutEnd_)
            estimate_->gapTaken(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - *lastReadoutEnd_).count()
                - (index > 0 ? options_.delaySeconds : 0.0));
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
        lastReadoutEnd_ = std::chrono::steady_clock::now();
        marks.readoutReturned = utcNow();
        estimate_->frameTaken(index, took);
        marks.timerRefreshes = watch.refreshes;
        marks.stopAsked = watch.stopAsked;
        marks.stopAccepted = watch.stopAccepted;
        if (watch.writeFailed) {
            progress.finish((watch.stopAccepted ? "stopped after " : "read out after ") + tenths(took)
                            + " s, not written");
            return fail(written_->stopStatus(), progress.label() + " is not written, as the run stops there");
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
        job.name = named->name;
        job.width = step.width;
        job.height = step.height;
        job.header = frameHeader(frame);
        job.overwrite = options_.overwrite;
        job.measureStars = settings.type == FrameType::Light;
        job.saturation = camera_.saturation;
        if (options_.dumpRaw)
            job.hostClockJson = hostClockJson(marks);
        job.cells = std::move(cells);
        PendingFrame pending{scheduled, frame, step.window, progress.label(), *named};
        if (!options_.afterFrame.empty()) {
            HookCall call{HookKind::AfterFrame, options_.afterFrame,
                          hookFrameVariables(HookKind::AfterFrame, hookFrame(scheduled), widenAnsi),
                          progress.label() + " (" + named->name + ")", options_.json};
            job.afterFrame = [call = std::move(call), pending, cancel = interrupt_->commandsEnd()](
                                 const FrameWriteResult& written, bool& interrupted) mutable {
                call.variables.push_back({kFitsVariable, widenAnsi(written.written[0])});
                call.variables.push_back(
                    {kPngVariable, widenAnsi(written.written.size() > 1 ? written.written[1] : std::string())});
                call.variables.push_back(
                    {kFrameJsonVariable, widenUtf8(frameRecordJson(frameRecord(pending, written)))});
                // On the writer's thread, which has no messages to dispatch.
                const HookResult result = runHook(call, cancel, false);
                interrupted = result.end == HookEnd::Interrupted;
                return result.problem;
            };
        }
        // The frame before this one must be in place first: files appear in order and a failure
        // stops the run before a later frame is written. The readout waited for the writer
        // already (waitForTheWriter returns only once it is idle, and only this thread hands
        // frames over): what remains is to hear how that frame went.
        if (const CaptureStatus status = reportWritten(); status != CaptureStatus::Done)
            return fail(status, progress.label() + " is not written, as the run stops there");
        written_->handedOver(std::move(pending));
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
                say(report_, "waiting for the files of " + written_->lastHandedOver().label + " to be written");
                said = true;
            }
            dispatchMessagesWithin(50);
        }
    }

    // --delay before the frame: false when an interrupt ended it.
    bool pause(const ScheduledFrame& frame)
    {
        say(report_, "waiting " + formatSeconds(options_.delaySeconds) + " s before " + frameLabel(frame));
        return waitUnlessInterrupted(options_.delaySeconds, *interrupt_);
    }

    // The frames whose files the writer has finished, in order: their lines in the report and
    // their JSON records. From the first that stops the run, its status; else Done.
    CaptureStatus reportWritten() { return written_->take(queue_->takeWritten()); }

    const CaptureOptions& options_;
    CaptureConsole console_;
    std::ostream& report_;
    PreparedRun run_;
    std::vector<CameraStep> cameraSteps_;
    std::optional<FrameNamer> namer_;
    std::optional<WrittenFrames> written_;
    std::optional<RunEstimate> estimate_;
    std::optional<std::chrono::steady_clock::time_point> lastReadoutEnd_;
    std::optional<std::chrono::steady_clock::time_point> startAt_;   // --start-at's moment
    std::string startWhat_;                                          // "21:30:00", "the sun below -12 degrees at ..."

    bool replacedSaid_ = false;
    PluginLibrary plugin_;
    CameraLimits limits_;
    CameraProperties camera_;
    UniqueWindow timerWindow_;
    std::optional<ConsoleInterrupt> interrupt_;
    std::optional<FrameQueue> queue_;    // during the frames: the writer beside the camera
    ProgressLine* progress_ = nullptr;   // the frame's progress line while it is shown
};

}  // namespace

CaptureStatus runCapture(const CaptureOptions& options, const std::string& pluginPath, CaptureConsole console)
{
    Session session(options, console);
    return session.run(pluginPath);
}
}   // namespace orvantelle
