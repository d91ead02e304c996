// Frames per minute of the capture host (dist/orvantelle-capture.exe) against the simulator,
// for 1 s exposures of the full sensor, beside the floor that the exposure time sets (60 a
// minute). The host is run once for 1 frame and once for kFrames frames: the difference is
// the cost of kFrames - 1 frames, without the start of the process and of the plug-in.
#include "bench_support.h"
#include "common/unique_handle.h"

namespace {
constexpr int kFrames = 11;

// Runs the capture host with its output in `folder` (its current folder too, for the trace
// log), and returns the wall time in milliseconds, or a negative value when it failed.
double runCapture(const std::string& folder, int frames)
{
    const std::string exe = std::string(DIST_DIR_PATH) + "\\orvantelle-capture.exe";
    // Both runs write into the same folder: the second replaces the first one's frames.
    std::string command = "\"" + exe + "\" --exposure 1 --overwrite --frames " + std::to_string(frames)
        + " --output \"" + folder + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const double t0 = bench::nowMs();
    if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process))
        return -1.0;
    const UniqueKernelHandle processHandle(process.hProcess);
    const UniqueKernelHandle threadHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    const double wall = bench::nowMs() - t0;
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    return code == 0 ? wall : -1.0;
}
}

int main()
{
    const std::string folder = hostFolder() + "frames";
    CreateDirectoryA(folder.c_str(), nullptr);
    const double one = runCapture(folder, 1);
    const double many = runCapture(folder, kFrames);
    if (one < 0 || many < 0) {
        std::fprintf(stderr, "the capture host failed\n");
        return 1;
    }
    const double perFrame = (many - one) / (kFrames - 1);
    const double perMinute = 60000.0 / perFrame;
    bench::figure("capture rate", bench::format(
        "%.1f frames a minute for 1 s exposures of the full sensor (%.0f ms a frame); the exposure floor is 60; "
        "ratio %.2f", perMinute, perFrame, perMinute / 60.0));
    bench::figure("capture rate detail", bench::format(
        "1 frame took %.1f s, %.0f frames %.1f s, process start included", one / 1000.0, kFrames, many / 1000.0));
    return 0;
}
