/*
 * Builds a PreparedRun from the options in stages, each reading what the earlier ones filled:
 * steps and cycles, the scheduled frames, the folder's files, then a name pattern per step. With
 * --resume the frames already in the folder are dropped before the names and the disk room are
 * checked, so those checks see only what is left to take. A stage that finds something wrong says
 * so through refuse, and its status ends the preparation. The check of room by real frame sizes
 * stands apart, since it needs the camera's steps.
 */
#include "capture/run/run_preparation_win.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "capture/run/host_clock_win.h"
#include "capture/writing/frame_files.h"
#include "capture/writing/frame_writer_win.h"
#include "common/unique_handle.h"
#include "common/windows_error_text.h"

namespace orvantelle {

namespace {

// Hands back the status it was given, so a caller can report and return in one statement.
CaptureStatus refuse(std::ostream& err, CaptureStatus status, const std::string& message)
{
    err << "orvantelle-capture: " << message << std::endl;
    return status;
}

// A plan is a few lines: a file far larger is not one, and is not read into memory whole.
constexpr uint64_t kLongestPlanBytes = 1 << 20;

struct TextFile {
    std::string text;
    std::string error;   // empty when read; else why not, in the system's words where it has them
};

// An empty file is a success with empty text, so callers must judge by `error` and not by the
// text.
TextFile readTextFile(const std::string& path)
{
    TextFile file;
    // Asked first because opening a folder this way fails with a plain "access denied", which
    // would hide the real mistake.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.error = "it is a folder";
        return file;
    }
    // Sharing for write lets a plan be read while an editor still holds it open.
    const UniqueFile handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!handle || !GetFileSizeEx(handle.get(), &size)) {
        file.error = windowsErrorText(GetLastError());
        return file;
    }
    // Checked before the resize, so the size of a wrong file never becomes an allocation. A file
    // of exactly 1048576 bytes still passes.
    if (static_cast<uint64_t>(size.QuadPart) > kLongestPlanBytes) {
        file.error = "it holds " + std::to_string(size.QuadPart) + " bytes, more than a plan of "
            + std::to_string(kLongestPlanBytes) + " bytes: is it a plan?";
        return file;
    }
    file.text.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!file.text.empty()
        && !ReadFile(handle.get(), file.text.data(), static_cast<DWORD>(file.text.size()), &read, nullptr)) {
        file.error = windowsErrorText(GetLastError());
        return file;
    }
    // The file may have shrunk since its size was asked: only the bytes really read are kept,
    // without a tail of zeros.
    file.text.resize(read);
    return file;
}

// Fills run.steps and run.cycles. --repeat wins over the plan's own repeat: with --repeat 3 and a
// plan that says 5, the run has 3 cycles and a note tells of it.
CaptureStatus loadSteps(const CaptureOptions& options, std::ostream& report, std::ostream& err, PreparedRun& run)
{
    run.cycles = options.repeat.value_or(1);
    if (options.planPath.empty()) {
        run.steps.push_back({options.step, 0});
        return CaptureStatus::Done;
    }
    const TextFile file = readTextFile(options.planPath);
    if (!file.error.empty())
        return refuse(err, CaptureStatus::BadCommandLine,
                      "cannot read the plan " + options.planPath + ": " + file.error);
    ParsedPlan plan = parsePlan(file.text, options.step);
    // Every bad line at once: a plan is mended in one go, not a line a run.
    for (const std::string& error : plan.errors)
        refuse(err, CaptureStatus::BadCommandLine, options.planPath + ", " + error);
    // The loop above only reports; the refusal itself is made here, once all the errors are out.
    if (!plan.errors.empty())
        return CaptureStatus::BadCommandLine;
    if (options.repeat && plan.repeatLine != 0 && *options.repeat != plan.repeat)
        report << "note: --repeat " << *options.repeat << " stands for the plan's repeat " << plan.repeat << " (line "
               << plan.repeatLine << ")\n";
    if (!options.repeat)
        run.cycles = plan.repeat;
    run.steps = std::move(plan.steps);
    return CaptureStatus::Done;
}

// Fills run.patterns with one entry per step, in step order. It needs run.frames and
// run.folderFiles, because it predicts the names to test them.
CaptureStatus choosePatterns(const CaptureOptions& options, std::ostream& report, std::ostream& err, PreparedRun& run)
{
    // A pattern without {n} gets one when it names more than one frame of the run.
    std::map<std::string, int64_t> frames;
    // Steps that share a pattern add up, as their files would collide: two steps of 10 frames
    // under one name, over 3 cycles, count 60. The cast comes before the product so that it is
    // computed in 64 bits.
    for (const PlanStep& step : run.steps)
        frames[step.settings.namePattern] += static_cast<int64_t>(step.settings.frames) * run.cycles;
    for (const PlanStep& step : run.steps) {
        const std::string& given = step.settings.namePattern;
        const std::string used = runNamePattern(given, frames[given]);
        const ParsedNamePattern parsed = parseNamePattern(used);
        if (!parsed.pattern)
            return refuse(err, CaptureStatus::BadCommandLine, "the name pattern " + given + ": " + parsed.error);
        run.patterns.push_back(*parsed.pattern);
    }
    // Only possible once each step has its pattern. The names come back in the order of
    // run.frames, so one index serves both below.
    const std::vector<FrameNamer::Named> names = predictedNames(run, !options.overwrite);
    for (std::size_t i = 0; i < run.frames.size(); ++i) {
        if (names[i].name.empty()) {
            const PlanStep& step = run.steps[run.frames[i].step];
            return refuse(err, CaptureStatus::BadCommandLine,
                          (step.lineNumber > 0 ? "plan line " + std::to_string(step.lineNumber) + ": " : std::string())
                              + "the name pattern " + step.settings.namePattern
                              + " gives an empty name: its tokens are empty for this step");
        }
    }
    // Keyed by the pattern as given, so steps that share one get a single note.
    std::map<std::string, bool> said;
    for (std::size_t s = 0; s < run.steps.size(); ++s) {
        const std::string& given = run.steps[s].settings.namePattern;
        // Worth a note only where the number was added here: the pattern in use has one and the
        // given one has not.
        if (!run.patterns[s].numbered() || parseNamePattern(given).pattern->numbered() || said[given])
            continue;
        said[given] = true;
        // The schedule begins with cycle 1, so the first frame met of this step bears its earliest
        // name. With steps of 3 and 2 frames, the second step's is at index 3.
        std::size_t first = 0;
        while (run.frames[first].step != s)
            ++first;
        report << "note: the name " << given << " has no {n} and is used for " << frames[given] << " frames: they are "
               << names[first].name << " and on\n";
    }
    return CaptureStatus::Done;
}

// --resume: what the folder holds of each step's name counts as taken, in the run's order.
CaptureStatus resumeRun(const CaptureOptions& options, std::ostream& report, std::ostream& err, PreparedRun& run)
{
    // One clock reading serves every step, so steps named alike are not set apart by time passing
    // during the loop.
    const LocalTime now = localNow();
    std::map<std::string, std::size_t> groups;   // by the name without its numbers, case folded
    // `group` gives each step its index in `held`, and `held` gives each group the number of
    // frames the folder has for it.
    std::vector<std::size_t> group;
    std::vector<int32_t> held;
    for (std::size_t s = 0; s < run.steps.size(); ++s) {
        const PlanStep& step = run.steps[s];
        const std::string place =
            step.lineNumber > 0 ? "plan line " + std::to_string(step.lineNumber) + ": " : std::string();
        for (const NamePiece& piece : run.patterns[s].pieces) {
            if (piece.token == NameToken::Time)
                return refuse(err, CaptureStatus::BadCommandLine,
                              place + "--resume counts a step's frames by their names, and {time} in "
                                  + step.settings.namePattern + " names each apart");
        }
        const std::optional<NameStem> stem = expandStem(run.patterns[s], nameValues(step.settings, now));
        // Two steps share a group when their fixed texts and number widths agree. The \x01 marks
        // where a number stands; Windows allows no such character in a file name, so it cannot be
        // mistaken for a name's text.
        std::string key;
        for (std::size_t i = 0; stem && i < stem->parts.size(); ++i)
            key += stem->parts[i] + (i < stem->widths.size() ? "\x01" + std::to_string(stem->widths[i]) : "");
        // Windows file names ignore case, so "M31" and "m31" mean the same files and must share
        // one count. Only the letters A to Z are folded.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
        // emplace keeps an existing entry, and held.size() is the index the push_back below fills.
        // The folder is thus counted once per group; a count per step would credit the same files
        // twice.
        const auto [found, fresh] = groups.emplace(key, held.size());
        if (fresh)
            held.push_back(stem ? framesOfStem(run.folderFiles, *stem) : 0);
        group.push_back(found->second);
    }
    // Taken before run.frames is replaced, as the number already there is the difference.
    const std::size_t planned = run.frames.size();
    ResumedFrames resumed = resumeFrames(run.frames, group, held);
    run.frames = std::move(resumed.toTake);
    const std::size_t there = planned - run.frames.size();
    report << "Resume      " << there << " of " << planned << " frames already in " << options.outputDir;
    if (run.steps.size() > 1) {
        for (std::size_t s = 0; s < run.steps.size(); ++s)
            report << (s == 0 ? ": " : ", ") << "step " << s + 1 << "/" << run.steps.size() << " "
                   << resumed.alreadyThere[s] << " of "
                   << static_cast<int64_t>(run.steps[s].settings.frames) * run.cycles;
    }
    report << (run.frames.empty() ? "; nothing left to take" : "; " + std::to_string(run.frames.size()) + " to take")
           << "\n";
    return CaptureStatus::Done;
}

// Without --overwrite no file is replaced: numbers go on after the folder's, and a name without
// one that exists stops the run now, before an exposure is lost to it.
CaptureStatus checkNames(const CaptureOptions& options, std::ostream& report, std::ostream& err, const PreparedRun& run)
{
    if (options.overwrite)
        return CaptureStatus::Done;
    // Run on the frames left after a resume, so files of the frames already held are not looked
    // for as frames to take.
    const std::vector<FrameNamer::Named> names = predictedNames(run, true);
    // One frame can stand for several files, one for each extension, and any of them existing is
    // enough to refuse.
    std::vector<std::string> paths;
    std::map<std::string, bool> said;
    for (const FrameNamer::Named& named : names) {
        for (std::string_view extension : frameFileExtensions(options.dumpRaw))
            paths.push_back(pathInFolder(options.outputDir, named.name + std::string(extension)));
        // A name's first frame has its lowest number: above 1, the count goes on from the folder's.
        if (named.number && !said[named.key]) {
            // Set at the name's first frame whatever its number, so later frames, whose numbers
            // are above 1 anyway, raise no false note.
            said[named.key] = true;
            if (*named.number > 1)
                report << "note: " << options.outputDir << " holds earlier frames of this name: the numbers go on with "
                       << named.name << "\n";
        }
    }
    const std::vector<std::string> existing = existingPaths(paths);
    if (existing.empty())
        return CaptureStatus::Done;
    // Names one file and counts the others: with three existing, the message says "and 2 more
    // files".
    return refuse(
        err, CaptureStatus::WriteFailed,
        existing.front() + " exists"
            + (existing.size() > 1 ? " (and " + std::to_string(existing.size() - 1) + " more files)" : std::string())
            + ": --overwrite replaces it, or give another --name or --output");
}

// The least a frame of the run can take: a folder without that room keeps none, and the
// camera is not opened for nothing. A step without a window has the sensor's size, which only
// the open camera tells: it counts as one pixel here, and is checked again once it is open.
CaptureStatus checkRoom(const CaptureOptions& options, std::ostream& err, const PreparedRun& run)
{
    // When the free space cannot be learnt, the run goes on rather than being refused on a guess.
    const std::optional<uint64_t> free = freeBytes(options.outputDir);
    if (!free)
        return CaptureStatus::Done;
    uint64_t least = UINT64_MAX;
    for (const PlanStep& step : run.steps) {
        int32_t width = 1, height = 1;
        // The window's corners are both inside it, hence the + 1: x1 = 1, x2 = 1024 at binning 2
        // gives 512 pixels. A window narrower than one bin still counts as 1, and a binning of 0
        // never reaches the division.
        if (const auto& w = step.settings.window; w && step.settings.binning > 0) {
            width = std::max((w->x2 - w->x1 + 1) / step.settings.binning, 1);
            height = std::max((w->y2 - w->y1 + 1) / step.settings.binning, 1);
        }
        // The smallest step decides, so this refuses only when not even one frame of any step
        // would fit.
        least = std::min(least, frameFileMinimumBytes(width, height));
    }
    if (*free >= least)
        return CaptureStatus::Done;
    // Free space is rounded down and the need up, so the two figures never look equal: 5759 bytes
    // free against 5760 needed reads as 5 KB against 6 KB.
    return refuse(err, CaptureStatus::WriteFailed,
                  "the folder " + options.outputDir + " has " + std::to_string(*free / 1024)
                      + " KB free, less than a frame's FITS image alone takes (" + std::to_string((least + 1023) / 1024)
                      + " KB): no frame could be kept");
}

}   // namespace

FrameNameValues nameValues(const StepSettings& step, const LocalTime& start)
{
    FrameNameValues v;
    v.type = step.type;
    v.filter = step.observation.filter;
    v.object = step.observation.object;
    // A bias keeps the exposure that FrameNameValues starts with, even if its step carries one;
    // other types without one get the default.
    if (step.type != FrameType::Bias)
        v.exposureSeconds = step.exposureSeconds.value_or(kDefaultExposureSeconds);
    v.binning = step.binning;
    v.start = start;
    return v;
}

// Plays the run's naming through with a namer of its own, so it can be called again with the same
// start. run.patterns must already hold an entry for each step.
std::vector<FrameNamer::Named> predictedNames(const PreparedRun& run, bool continueNumbers)
{
    FrameNamer namer(run.folderFiles, continueNumbers);
    const LocalTime now = localNow();
    std::vector<FrameNamer::Named> names;
    for (const ScheduledFrame& frame : run.frames) {
        const auto named = namer.next(run.patterns[frame.step], nameValues(run.steps[frame.step].settings, now));
        // A frame that gets no name still takes its place, empty, so the indices keep matching
        // run.frames; choosePatterns refuses on it.
        names.push_back(named.value_or(FrameNamer::Named{}));
    }
    return names;
}

CaptureStatus prepareRun(const CaptureOptions& options, std::ostream& report, std::ostream& err, PreparedRun& run)
{
    if (const CaptureStatus s = loadSteps(options, report, err, run); s != CaptureStatus::Done)
        return s;
    std::vector<int32_t> counts;
    for (const PlanStep& step : run.steps)
        counts.push_back(step.settings.frames);
    run.frames = scheduleFrames(counts, run.cycles);
    if (const std::string problem = prepareFolder(options.outputDir); !problem.empty())
        return refuse(err, CaptureStatus::WriteFailed, problem);
    // Listed before the patterns are chosen, since both the predicted numbers and the resume count
    // read this list.
    run.folderFiles = filesInFolder(options.outputDir);
    if (const CaptureStatus s = choosePatterns(options, report, err, run); s != CaptureStatus::Done)
        return s;
    // Needs the chosen patterns, and must come before checkNames. With nothing left to take, Done
    // is returned here with run.frames empty, and names and room are not checked.
    if (options.resume) {
        if (const CaptureStatus s = resumeRun(options, report, err, run);
            s != CaptureStatus::Done || run.frames.empty())
            return s;
    }
    if (const CaptureStatus s = checkNames(options, report, err, run); s != CaptureStatus::Done)
        return s;
    return checkRoom(options, err, run);
}

// `steps` is indexed like run.steps. Only the first frame's need can refuse; the sum over the run
// leads to a warning and still returns Done.
CaptureStatus checkRoomForTheFrames(const CaptureOptions& options, const PreparedRun& run,
                                    const std::vector<CameraStep>& steps, std::ostream& err)
{
    const std::optional<uint64_t> free = freeBytes(options.outputDir);
    if (!free || run.frames.empty())
        return CaptureStatus::Done;
    // After a resume the first frame left may belong to a later step, so its step is looked up.
    const CameraStep& first = steps[run.frames.front().step];
    const uint64_t least = frameFileMinimumBytes(first.width, first.height);
    if (*free < least)
        return refuse(err, CaptureStatus::WriteFailed,
                      "the folder " + options.outputDir + " has " + std::to_string(*free / 1024)
                          + " KB free, less than the first frame's FITS image takes ("
                          + std::to_string((least + 1023) / 1024) + " KB)");
    uint64_t needed = 0;
    for (const ScheduledFrame& frame : run.frames)
        needed += frameFileBytes(steps[frame.step].width, steps[frame.step].height, options.dumpRaw);
    if (*free < needed)
        err << "orvantelle-capture: warning: the folder " << options.outputDir << " has " << *free / 1024
            << " KB free, and the " << run.frames.size() << " frames may need up to " << needed / 1024 << " KB"
            << std::endl;
    return CaptureStatus::Done;
}
}   // namespace orvantelle
