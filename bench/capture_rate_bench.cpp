// The capture host's cadence against the simulator at 768 x 512, 4096 x 4096 and 9576 x 6388,
// and its memory at the first two.
//
// Cadence: dist/orvantelle-capture.exe takes kFrames frames of 1 s (kShortFrames in the short
// form) in a folder of its own; the time from one frame's start to the next (the DATE-OBS of
// its JSON records) is set beside the floor that the conversation allows: the exposure, the
// simulator's modelled readout and the two 100 ms waits after the last poll of each loop, with
// both ends noticed at once.
//
// Encoding: the writer's work on one of those frames (read back from its FITS file), the FITS
// image and the PNG preview each into a sink that only counts, min / median / max of five.
//
// Memory: the peak working set and private bytes of that process, and the peak of the host's
// own heap from the same run in this process (counted_heap.h: this program's operator new counts
// what the capture host's code allocates; the plug-in and the driver allocate through their own).
#include <windows.h>

#include <psapi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "capture/run/capture_session.h"
#include "capture/writing/frame_files.h"
#include "capture/writing/png_file.h"
#include "common/unique_handle.h"
#include "counted_heap.h"
#include "simulator/sim_driver.h"
#include "tests/win/common/simulator_session.h"

namespace orvantelle {

namespace {

constexpr int kFrames = 7;            // six frame-to-frame intervals
constexpr int kShortFrames = 3;       // two, at every size: the short form's
constexpr int kInProcessFrames = 3;   // enough for a frame written beside a readout
constexpr const char* kInProcessFolder = "frames_in_process";
constexpr const char* kInProcessName = "light_{n:03}";
constexpr const char* kInProcessFirstFrame = "light_001.fits";
constexpr double kExposureMs = 1000;
constexpr double kPrescribedWaitsMs = 200;   // after the last poll of the exposure and of the readout

struct Sensor {
    int32_t width, height;
    int32_t readSpeed;   // the plug-in's setting, which the simulator's readout model takes
    bool memory;         // its memory and encoding figures too
};

// The default read speed for the small sensor; the fastest readout the simulator models for the
// large ones, where at the default speed the readout alone would take 17 s of the 18 s at
// 4096 x 4096. The memory per sample is taken between the first two.
constexpr Sensor kSensors[] = {{768, 512, 4, true}, {4096, 4096, 0, true}, {9576, 6388, 0, false}};

double samplesOf(const Sensor& s) { return static_cast<double>(s.width) * s.height; }

double floorMs(const Sensor& s)
{
    const double readoutMs =
        static_cast<double>(sim::readoutMicros(static_cast<int64_t>(s.width) * s.height, s.readSpeed)) / 1000.0;
    return kExposureMs + readoutMs + kPrescribedWaitsMs;
}

// The simulator's and the plug-in's settings beside the driver and the host of `folder`.
void writeSettings(const std::string& folder, const Sensor& s)
{
    useSimulatorSensor(s.width, s.height, folder);
    bench::writeSettings(s.readSpeed, folder);
}

// What the capture host's folder takes from dist/: the build keeps the simulator in a folder of
// its own, so that a copy of the plug-in's folder never installs it by mistake.
constexpr const char* kInstalledFiles[] = {"orvantelle-capture.exe", "PluginOrvantelle.dll",
                                           "simulator\\CCD_Driver.dll"};

// A folder with the program, the plug-in and the simulator side by side, as a user installs
// them; empty, with the file named on standard error, when one cannot be copied (the capture
// host would then fail on what is missing, far from the cause).
std::string installFolder(const Sensor& s)
{
    const std::string folder = hostFolder() + "host_" + std::to_string(s.width) + "x" + std::to_string(s.height) + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const char* file : kInstalledFiles) {
        const std::string from = std::string(DIST_DIR_PATH) + "\\" + file;
        const std::string name = from.substr(from.find_last_of('\\') + 1);
        if (!CopyFileA(from.c_str(), (folder + name).c_str(), FALSE)) {
            std::fprintf(stderr, "%s cannot be copied into %s (error %lu)\n", from.c_str(), folder.c_str(),
                         GetLastError());
            return {};
        }
    }
    writeSettings(folder, s);
    return folder;
}

struct ProcessRun {
    bool ok = false;
    std::string out;             // the JSON records
    std::string err;             // the report and the failures, shown when the run failed
    double peakWorkingSet = 0;   // bytes
    double peakPrivate = 0;
};

std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A file for the child's output, which it inherits.
UniqueFile outputFile(const std::string& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return UniqueFile(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Runs the program in its folder; its peaks are sampled while it runs (Wine gives the counters
// of a living process only).
ProcessRun runProgram(const std::string& folder, const std::string& arguments)
{
    ProcessRun run;
    const std::string exe = folder + "orvantelle-capture.exe";
    const std::string outPath = folder + "records.json";
    const std::string errPath = folder + "report.txt";
    PROCESS_INFORMATION process{};
    {
        // The child has its own copies of the files: these go once it has started.
        const UniqueFile out = outputFile(outPath);
        const UniqueFile err = outputFile(errPath);
        if (!out || !err)
            return run;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        std::string command = "\"" + exe + "\" " + arguments;
        if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                            &process))
            return run;
    }
    const UniqueKernelHandle thread(process.hThread);
    const UniqueKernelHandle child(process.hProcess);
    while (WaitForSingleObject(child.get(), 20) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(child.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
            run.peakWorkingSet = std::max(run.peakWorkingSet, static_cast<double>(counters.PeakWorkingSetSize));
            run.peakPrivate = std::max({run.peakPrivate, static_cast<double>(counters.PrivateUsage),
                                        static_cast<double>(counters.PeakPagefileUsage)});
        }
    }
    DWORD code = 1;
    GetExitCodeProcess(child.get(), &code);
    run.out = readText(outPath);
    run.err = readText(errPath);
    run.ok = code == 0;
    return run;
}

// Milliseconds of the day of each record's DATE-OBS ("2026-12-22T10:42:17.237"), in order.
std::vector<double> startTimes(const std::string& records)
{
    std::vector<double> starts;
    const std::string key = "\"DATE-OBS\": \"";
    for (std::size_t at = records.find(key); at != std::string::npos; at = records.find(key, at + 1)) {
        int day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
        if (std::sscanf(records.c_str() + at + key.size() + 8, "%d T%d:%d:%d.%d", &day, &hour, &minute, &second,
                        &millisecond)
            == 5)
            starts.push_back(((day * 24.0 + hour) * 60 + minute) * 60000.0 + second * 1000.0 + millisecond);
    }
    return starts;
}

// The same run in this process, for the host's own heap.
bool runInProcess(const Sensor& s, double& heapPeakBytes)
{
    writeSettings(hostFolder(), s);
    const std::string frames = hostFolder() + kInProcessFolder;
    // The frames' names given, not the default pattern's: the encoding figure reads one back.
    const ParsedOptions parsed = parseCaptureOptions({"--exposure", "1", "--frames", std::to_string(kInProcessFrames),
                                                      "--overwrite", "--name", kInProcessName, "--output", frames});
    if (!parsed.options)
        return false;
    std::ostringstream out, err;
    const int64_t before = bench::heapHeld();
    bench::restartHeapPeak();
    const CaptureStatus status = runCapture(*parsed.options, PLUGIN_DLL_PATH, {out, err, false});
    heapPeakBytes = static_cast<double>(bench::heapPeak() - before);
    if (status != CaptureStatus::Done)
        std::fprintf(stderr, "%s", err.str().c_str());
    return status == CaptureStatus::Done;
}

// The samples of a FITS file that the capture host wrote.
std::vector<uint16_t> fitsSamples(const std::string& path, std::size_t count)
{
    const std::string file = readText(path);
    std::size_t end = 0;
    while (end + 80 <= file.size() && file.compare(end, 4, "END ") != 0)
        end += 80;
    const std::size_t data = (end / kFitsBlockSize + 1) * kFitsBlockSize;
    std::vector<uint16_t> samples;
    for (std::size_t at = data; samples.size() < count && at + 1 < file.size(); at += 2)
        samples.push_back(static_cast<uint16_t>(
            ((static_cast<uint8_t>(file[at]) << 8) | static_cast<uint8_t>(file[at + 1])) ^ 0x8000));
    return samples;
}

std::string sizeName(const Sensor& s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }

// False, said on standard error, when the frame cannot be read back.
bool encodingFigure(const Sensor& s)
{
    FrameJob job;
    job.width = s.width;
    job.height = s.height;
    job.cells = fitsSamples(hostFolder() + kInProcessFolder + "\\" + kInProcessFirstFrame,
                            static_cast<std::size_t>(samplesOf(s)));
    if (job.cells.size() != static_cast<std::size_t>(samplesOf(s))) {
        std::fprintf(stderr, "the in-process capture's first frame at %s cannot be read back\n", sizeName(s).c_str());
        return false;
    }
    const FrameSources sources = frameSources(job);
    std::vector<double> fitsMs, pngMs;
    std::size_t pngBytes = 0;
    for (int i = 0; i < 5; ++i) {
        for (std::size_t f = 0; f < 2; ++f) {
            std::size_t bytes = 0;
            const double t0 = bench::nowMs();
            sources.files[f].write([&](std::span<const uint8_t> piece) {
                bytes += piece.size();
                return true;
            });
            (f == 0 ? fitsMs : pngMs).push_back(bench::nowMs() - t0);
            if (f == 1)
                pngBytes = bytes;
        }
    }
    const bench::Spread fits = bench::spread(fitsMs), png = bench::spread(pngMs);
    bench::figure(
        "capture encoding",
        bench::format(
            "%.0f x %.0f: FITS %.1f / %.1f / %.1f ms, PNG preview %.1f / %.1f / %.1f ms (min / median / max of 5), "
            "the preview %.3f of the pixels' size",
            s.width, s.height, fits.min, fits.median, fits.max, png.min, png.median, png.max,
            static_cast<double>(pngBytes) / samplesOf(s)));
    return true;
}

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    const int frames = bench::shortForm(argc, argv) ? kShortFrames : kFrames;
    struct Peaks {
        double workingSet, privateBytes, heap;
    };
    std::vector<Peaks> peaks;
    for (const Sensor& s : kSensors) {
        const std::string folder = installFolder(s);
        if (folder.empty())
            return 1;
        const ProcessRun run = runProgram(
            folder, "--exposure 1 --json --overwrite --frames " + std::to_string(frames) + " --output frames");
        const std::vector<double> starts = startTimes(run.out);
        if (!run.ok || starts.size() != static_cast<std::size_t>(frames)) {
            std::fprintf(stderr, "the capture host failed at %s (%u records); it said:\n%s\n", sizeName(s).c_str(),
                         static_cast<unsigned>(starts.size()), run.err.c_str());
            return 1;
        }
        std::vector<double> cadence;
        for (std::size_t i = 1; i < starts.size(); ++i)
            cadence.push_back(starts[i] - starts[i - 1]);
        const double floor = floorMs(s);
        const bench::Spread frameMs = bench::spread(cadence);
        bench::figure("capture cadence",
                      bench::format("%.0f x %.0f, read speed %.0f: %.0f / %.0f / %.0f ms a frame (min / median / max "
                                    "of %.0f); floor %.0f ms (exposure %.0f + readout %.0f + waits %.0f); "
                                    "min / median / max against the floor %.3f / %.3f / %.3f",
                                    s.width, s.height, s.readSpeed, frameMs.min, frameMs.median, frameMs.max,
                                    cadence.size(), floor, kExposureMs, floor - kExposureMs - kPrescribedWaitsMs,
                                    kPrescribedWaitsMs, frameMs.min / floor, frameMs.median / floor,
                                    frameMs.max / floor));
        if (!s.memory)
            continue;
        double heap = 0;
        if (!runInProcess(s, heap)) {
            std::fprintf(stderr, "the in-process capture failed at %s\n", sizeName(s).c_str());
            return 1;
        }
        const double mb = 1024.0 * 1024.0;
        bench::figure(
            "capture memory",
            bench::format(
                "%.0f x %.0f: peak working set %.1f MB, peak private bytes %.1f MB (the process: host, plug-in, "
                "simulator); the host's own heap %.1f MB, %.2f bytes a sample",
                s.width, s.height, run.peakWorkingSet / mb, run.peakPrivate / mb, heap / mb, heap / samplesOf(s)));
        peaks.push_back({run.peakWorkingSet, run.peakPrivate, heap});
        if (!encodingFigure(s))
            return 1;
    }
    const double samples = samplesOf(kSensors[1]) - samplesOf(kSensors[0]);
    bench::figure(
        "capture memory per sample",
        bench::format(
            "from %.0f x %.0f to %.0f x %.0f: working set %.2f, private bytes %.2f, the host's own heap %.2f bytes a "
            "sample more",
            kSensors[0].width, kSensors[0].height, kSensors[1].width, kSensors[1].height,
            (peaks[1].workingSet - peaks[0].workingSet) / samples,
            (peaks[1].privateBytes - peaks[0].privateBytes) / samples, (peaks[1].heap - peaks[0].heap) / samples));
    return 0;
}
