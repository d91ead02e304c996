#pragma once
// The sessions whose traces are the golden traces of tests/replay/golden/: what the host does,
// and which driver answers. All but one are recorded against the camera simulator; a failed poll
// is something the simulator never gives, so that session is recorded through the scriptable
// test driver, whose replies come from the simulator's own model with one poll answered FAILED.
#include <cstdint>
#include <string_view>

namespace orvantelle {

enum class GoldenDriver { Simulator, Scripted };

struct GoldenStep {
    enum Kind { Open, StartPose, StopPose, ReadCcd, Wait } kind;
    int32_t waitMs = 0;
};

struct GoldenSession {
    std::string_view name;   // the golden trace is <name>.log
    GoldenDriver driver;
    double poseSeconds;
    GoldenStep steps[10];
    int32_t stepCount;
};

// A window of 200 x 200 pixels at binning 1 takes the simulator 40 ms to read out: the first
// readout poll, right after "StartReadoutCCD", finds it in progress and the next one, 100 ms on,
// finds it done. The host waits out the exposure before it reads, so the first exposure poll
// finds it complete. The polls are then the same at every recording.
inline constexpr int32_t kGoldenWindowSide = 200;

inline constexpr GoldenSession kGoldenSessions[] = {
    {"connect", GoldenDriver::Simulator, 0.1, {{GoldenStep::Open}}, 1},
    {"exposure",
     GoldenDriver::Simulator,
     0.1,
     {{GoldenStep::Open}, {GoldenStep::StartPose}, {GoldenStep::Wait, 400}, {GoldenStep::ReadCcd}},
     4},
    // Stopped 0.3 s into 5 s: the driver reports the time exposed (a few milliseconds more or
    // less at each recording), and the partial exposure is read out.
    {"abort",
     GoldenDriver::Simulator,
     5.0,
     {{GoldenStep::Open},
      {GoldenStep::StartPose},
      {GoldenStep::Wait, 300},
      {GoldenStep::StopPose},
      {GoldenStep::ReadCcd}},
     5},
    // A second start while the first exposure runs: the simulator refuses it.
    {"refused_start",
     GoldenDriver::Simulator,
     5.0,
     {{GoldenStep::Open}, {GoldenStep::StartPose}, {GoldenStep::StartPose}},
     3},
    // The first readout poll fails; the host stops the camera and takes the frame again.
    {"failed_poll",
     GoldenDriver::Scripted,
     0.1,
     {{GoldenStep::Open},
      {GoldenStep::StartPose},
      {GoldenStep::Wait, 400},
      {GoldenStep::ReadCcd},
      {GoldenStep::StopPose},
      {GoldenStep::StartPose},
      {GoldenStep::Wait, 400},
      {GoldenStep::ReadCcd}},
     8},
};
}   // namespace orvantelle
