// The camera simulator (dist/simulator/CCD_Driver.dll) driven directly, as the plug-in drives it, at three
// sensor sizes and the fastest read speed: the longest driver call of each run, and the time
// from "StartReadoutCCD" to the first poll that no longer reports "READOUT_in_PROGRESS" beside
// the readout time of the simulator's model. Polls come every millisecond or so (the plug-in
// polls every 100 ms), so that the end of the readout is seen within about a millisecond.
// Each run opens the driver, exposes for no time, reads the whole frame out into a fresh
// buffer, as the plug-in's is, and checks that its last sample arrived. Beside them, the render
// alone on one thread, in nanoseconds a sample, against the 200 ns a sample of the model's
// readout at that speed: how much of one core the render needs to keep up. Five runs of each,
// one in the short form.
#include <cstring>
#include <optional>
#include <string>

#include "bench_support.h"
#include "common/module_path.h"
#include "common/unique_handle.h"
#include "interface/driver_contract.h"
#include "simulator/sim_driver.h"
#include "simulator/sky_model.h"
#include "tests/win/common/simulator_driver.h"
#include "tests/win/common/simulator_session.h"

namespace orvantelle {

namespace {

constexpr int kRuns = 5;
constexpr int kShortRuns = 1;
constexpr int kReadSpeed = 0;   // the shortest readout: the hardest for the render to keep up with
constexpr double kModelNsPerSample = 200.0 * (kReadSpeed + 1);

struct Sensor {
    int32_t width, height, binning;
};

constexpr Sensor kSensors[] = {{768, 512, 1}, {4096, 4096, 1}, {9576, 6388, 1}, {9576, 6388, 4}};

// The model's readout time (readoutMicros of the simulator), in milliseconds.
double modelMs(int64_t samples) { return static_cast<double>(sim::readoutMicros(samples, kReadSpeed)) / 1000.0; }

class Driver {
public:
    Driver()
    {
        module_ = LoadLibraryA((hostFolder() + "CCD_Driver.dll").c_str());
        if (module_ != nullptr)
            entry_ = reinterpret_cast<DriverEntryFn>(
                reinterpret_cast<void (*)()>(GetProcAddress(module_, "AskForExecuteCCDCommand")));
    }
    // The library stays loaded: the simulator keeps it so once its threads run.

    bool loaded() const { return entry_ != nullptr; }

    // One command, as sendTo sends it, the driver's call alone timed; its reply's texts.
    Reply call(const std::vector<std::string>& words)
    {
        blocks_.setCommand(words);
        const double t0 = bench::nowMs();
        entry_(&blocks_.command, &blocks_.reply);
        const double took = bench::nowMs() - t0;
        if (took > longestMs_) {
            longestMs_ = took;
            longestName_ = words.empty() ? std::string() : words[0];
        }
        return blocks_.replyTexts();
    }

    std::string state()
    {
        const Reply r = call({"CCDStatus", "CCD# = 1"});
        return r.size() >= 2 ? r[1] : std::string();
    }

    void resetLongest()
    {
        longestMs_ = 0.0;
        longestName_.clear();
    }
    double longestMs() const { return longestMs_; }
    const std::string& longestName() const { return longestName_; }

private:
    HMODULE module_ = nullptr;
    DriverEntryFn entry_ = nullptr;
    Blocks blocks_;
    double longestMs_ = 0.0;
    std::string longestName_;
};

void useSensor(const Sensor& s) { useSimulatorSensor(s.width, s.height); }

struct Run {
    double longestMs = 0.0;
    std::string longestName;
    double readoutMs = 0.0;
    int polls = 0;
};

bool openDriver(Driver& driver) { return succeeded(driver.call(openCommand(kReadSpeed))); }

// One run as described above; false when the driver refused something or the frame is not whole.
bool runOnce(Driver& driver, const Sensor& s, Run& run)
{
    driver.resetLongest();
    if (!openDriver(driver) || !succeeded(driver.call({"GetCCD_infos", "CCD# = 1"}))
        || !succeeded(driver.call({"GetClockModes", "CCD# = 1", "ClockMode = 1"})))
        return false;
    if (!succeeded(driver.call(exposeCommand(0, 1, s.width, 1, s.height, s.binning))))
        return false;
    while (driver.state() == "EXPOSURE_in_PROGRESS")
        Sleep(1);

    const size_t samples = static_cast<size_t>(s.width / s.binning) * static_cast<size_t>(s.height / s.binning);
    const UniqueVirtualMemory memory(VirtualAlloc(nullptr, samples * 2, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!memory)
        return false;
    auto* buffer = static_cast<uint16_t*>(memory.get());
    const std::vector<std::string> startReadout = startReadoutCommand(buffer);
    const double start = bench::nowMs();
    bool ok = succeeded(driver.call(startReadout));
    double end = start;
    while (ok) {
        end = bench::nowMs();
        const std::string state = driver.state();
        ++run.polls;
        if (state != "READOUT_in_PROGRESS") {
            ok = state == "Idle";
            break;
        }
        Sleep(1);
    }
    // No sample of the model is 0: a 0 left at the end means the frame did not arrive whole.
    ok = ok && buffer[samples - 1] != 0 && buffer[0] != 0;
    run.readoutMs = end - start;
    run.longestMs = driver.longestMs();
    run.longestName = driver.longestName();
    return ok;
}

std::string spreadText(const std::vector<double>& v, const char* unitFormat)
{
    const std::string pattern = std::string("min ") + unitFormat + ", median " + unitFormat + ", max " + unitFormat;
    const bench::Spread s = bench::spread(v);
    return bench::format(pattern.c_str(), s.min, s.median, s.max);
}

// The first rows of a full frame of `s`, rendered on this thread; nanoseconds a sample.
double renderNsPerSample(const sim::Scene& scene, const Sensor& s)
{
    sim::FrameRequest r{.x1 = 1,
                        .x2 = s.width,
                        .y1 = 1,
                        .y2 = s.height,
                        .binX = s.binning,
                        .binY = s.binning,
                        .exposedMs = 1000,
                        .shutterOpen = true,
                        .seed = 1,
                        .frameIndex = 1};
    const sim::FrameRenderer renderer(scene, r);
    const int32_t rows = std::min(renderer.height(), std::max(1, (1 << 21) / renderer.width()));
    std::vector<uint16_t> out(static_cast<size_t>(rows) * renderer.width());
    std::vector<double> scratch;
    const double t0 = bench::nowMs();
    renderer.renderRows(0, rows, out.data(), scratch);
    return (bench::nowMs() - t0) * 1e6 / static_cast<double>(out.size());
}

// The first "OPEN_Driver" of a process starts the simulator's threads and waits until each one
// runs, which the later ones do not: timed in processes of its own, this program run with
// kFirstOpenArgument, whose exit status is the open's time in microseconds (kNoTime when it
// failed). Milliseconds, one a process.
constexpr const char* kFirstOpenArgument = "--first-open";
constexpr DWORD kNoTime = 0xFFFFFFFF;

int timeFirstOpen()
{
    Driver driver;
    if (!driver.loaded() || !openDriver(driver))
        return static_cast<int>(kNoTime);
    return static_cast<int>(driver.longestMs() * 1000.0);
}

std::vector<double> firstOpenMs(int processes)
{
    std::vector<double> ms;
    const std::optional<std::string> self = modulePath(nullptr);
    if (!self)
        return ms;
    for (int i = 0; i < processes; ++i) {
        std::string commandLine = "\"" + *self + "\" " + kFirstOpenArgument;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process))
            return ms;
        const UniqueKernelHandle thread(process.hThread);
        const UniqueKernelHandle child(process.hProcess);
        DWORD status = kNoTime;
        if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(child.get(), &status)
            || status == kNoTime)
            return ms;
        ms.push_back(static_cast<double>(status) / 1000.0);
    }
    return ms;
}

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kFirstOpenArgument) == 0)
        return timeFirstOpen();
    const int runs = bench::shortForm(argc, argv) ? kShortRuns : kRuns;
    Driver driver;
    if (!driver.loaded()) {
        std::fprintf(stderr, "CCD_Driver.dll beside the benchmark cannot be loaded\n");
        return 1;
    }
    useSensor(kSensors[0]);
    const std::vector<double> firstOpen = firstOpenMs(runs);
    if (firstOpen.size() != static_cast<size_t>(runs)) {
        std::fprintf(stderr, "a process timing its first OPEN_Driver failed\n");
        return 1;
    }
    bench::figure("simulator first open",
                  spreadText(firstOpen, "%.2f")
                      + bench::format(" ms over %.0f processes: the first OPEN_Driver of a "
                                      "process starts the readout's threads and waits until "
                                      "each runs, once; the runs below open again",
                                      static_cast<double>(runs)));
    // This process's own first open, out of the runs' figures: the runs time a camera's
    // conversation, with the threads already running, as every open after a process's first.
    if (!openDriver(driver)) {
        std::fprintf(stderr, "the simulator refused to open\n");
        return 1;
    }
    for (const Sensor& s : kSensors) {
        useSensor(s);
        std::vector<double> longest, readout, over, ratio;
        std::vector<std::string> names;
        int polls = 0;
        for (int i = 0; i < runs; ++i) {
            Run run;
            if (!runOnce(driver, s, run)) {
                std::fprintf(stderr, "the simulator failed a run at %d x %d\n", s.width, s.height);
                return 1;
            }
            const double model = modelMs(static_cast<int64_t>(s.width / s.binning) * (s.height / s.binning));
            longest.push_back(run.longestMs);
            names.push_back(run.longestName);
            readout.push_back(run.readoutMs);
            over.push_back(run.readoutMs - model);
            ratio.push_back(run.readoutMs / model);
            polls += run.polls;
        }
        const int32_t w = s.width / s.binning, h = s.height / s.binning;
        const std::string frame = std::to_string(s.width) + " x " + std::to_string(s.height)
            + (s.binning > 1 ? " at binning " + std::to_string(s.binning) : std::string());
        const size_t worst = static_cast<size_t>(std::max_element(longest.begin(), longest.end()) - longest.begin());
        bench::figure(
            "simulator longest call",
            frame + ": " + spreadText(longest, "%.2f") + " ms over " + std::to_string(runs)
                + " runs (target 5 ms), the longest of all a " + names[worst]
                + bench::format("; %.0f calls a run, most of them polls", static_cast<double>(polls) / runs + 5));
        bench::figure("simulator readout",
                      frame
                          + bench::format(": %.0f x %.0f samples, model %.1f ms at read speed %.0f; measured ", w, h,
                                          modelMs(static_cast<int64_t>(w) * h), kReadSpeed)
                          + spreadText(readout, "%.1f") + " ms; past the model " + spreadText(over, "%+.1f")
                          + " ms; ratio " + spreadText(ratio, "%.3f"));
    }
    for (const Sensor& s : kSensors) {
        const sim::Scene scene = sim::makeScene(s.width, s.height);
        std::vector<double> ns;
        for (int i = 0; i < runs; ++i)
            ns.push_back(renderNsPerSample(scene, s));
        const std::string frame = std::to_string(s.width) + " x " + std::to_string(s.height)
            + (s.binning > 1 ? " at binning " + std::to_string(s.binning) : std::string());
        bench::figure(
            "simulator render",
            frame + ": " + spreadText(ns, "%.0f")
                + bench::format(" ns a sample on one thread; the model reads one in %.0f ns", kModelNsPerSample));
    }
    return 0;
}
