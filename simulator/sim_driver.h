#pragma once
// The simulated camera behind the driver's text commands: what each command does, how the
// camera's state moves with time, and the text of each reply. No Windows header: the clock, the
// settings file and the memory behind "ImageAddress" come from the edge (ccd_driver_win.cpp),
// so the native tests drive every rule with a clock of their own.
//
// The words of the protocol are interface/driver_protocol.h's. Replies: slot 1 "SUCCES" and data
// as "key = value", or "FAILED" and one reason text.
// Commands other than "GetDriverCCD_DLLinfos" and "OPEN_Driver" need an open driver; those that
// name a camera need "CCD# = 1", those that name a clock mode "ClockMode = 1".
//
// The camera's life: "InitExposure" starts an exposure (state "EXPOSURE_in_PROGRESS") that
// ends by itself once its time has passed ("EXPOSURE_COMPLETED"), or at once on
// "AbortExposure", which reports the time actually exposed as "TimeDone = <ms>".
// "StartReadoutCCD" starts the readout ("READOUT_in_PROGRESS") and returns at once: the frame
// is rendered in the background, and its rows go into the buffer as the readout model reads
// them, on the polls and between them. The poll that finds the readout time over writes what
// is left and reports "Idle", so the frame is whole as soon as the state leaves
// READOUT_in_PROGRESS; nothing is written into the buffer after a reply that reports another
// state, nor after an abort, a new "OPEN_Driver" or any command that finds the time over.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "background_readout.h"
#include "sim_config.h"
#include "sky_model.h"

namespace orvantelle {

namespace sim {

inline constexpr int32_t kPixelSizeNm = 9000;          // 9 um; the plug-in divides by 1000
inline constexpr int32_t kMaxBinning = 4;
inline constexpr int64_t kMaxExposureMs = 86'400'000;  // a day: longer is a typing error
inline constexpr int32_t kMaxReadSpeed = 150;          // the configuration window's own limit

// How long the readout of a frame takes: 0.2 us per sample and per step of read speed above 0,
// so a full 768 x 512 frame at the default speed 4 takes 0.39 s, and a binned frame is faster,
// as fewer samples are digitised.
int64_t readoutMicros(int64_t samples, int32_t readSpeed);

class DriverEnvironment {
public:
    // The simulator's settings, read at every "OPEN_Driver".
    virtual ConfigResult loadConfig() = 0;
    // The memory that "ImageAddress = <address>" names (never asked for address 0).
    virtual unsigned char* imageAt(int32_t address) = 0;
    // A noise seed unlike that of any earlier run, for settings that fix none.
    virtual uint64_t freshSeed() = 0;
    // The clock that `execute` is given: the rows of a readout fall due by it between commands.
    // Called from the simulator's own threads.
    virtual int64_t nowMicros() = 0;
    // How long, in real time, a poll may wait for rows whose time has come but that are still
    // being rendered, before it reports the readout still going.
    virtual int64_t pollWaitMicros() = 0;
    // Runs `body` on a thread of its own, for the readouts; the result joins it when it goes.
    // Throws std::system_error when no thread can be had.
    virtual std::unique_ptr<ReadoutThread> startReadoutThread(std::function<void()> body)
    {
        return startStandardThread(std::move(body));
    }

protected:
    ~DriverEnvironment() = default;
};

using Reply = std::vector<std::string>;

class SimulatedDriver {
public:
    explicit SimulatedDriver(DriverEnvironment& environment) : environment_(environment) {}

    // One command: its name, then its parameter texts. `nowMicros` is a monotonic clock.
    Reply execute(std::span<const std::string_view> command, int64_t nowMicros);

    bool isOpen() const { return open_; }
    const SimConfig& config() const { return config_; }
    // The open camera's sky and sensor, worked out on first use (an empty one before any open).
    // May throw std::bad_alloc.
    const std::vector<Star>& stars() const { return scene().stars; }
    const Scene& scene() const;
    uint64_t noiseSeed() const { return noiseSeed_; }
    // The rows of the last readout in the buffer so far, for the tests.
    int32_t rowsWritten() const { return background_ ? background_->rowsWritten() : 0; }

private:
    enum class State { Idle, Exposing, ExposureCompleted, ReadingOut };
    using Parameters = std::span<const std::string_view>;

    Reply dllInfos(Parameters, int64_t now);
    Reply openDriver(Parameters, int64_t now);
    Reply ccdInfos(Parameters, int64_t now);
    Reply clockModes(Parameters, int64_t now);
    Reply initExposure(Parameters, int64_t now);
    Reply abortExposure(Parameters, int64_t now);
    Reply ccdStatus(Parameters, int64_t now);
    Reply startReadout(Parameters, int64_t now);

    void advance(int64_t now);
    void endReadout();
    BackgroundReadout& background();
    const char* stateText() const;

    DriverEnvironment& environment_;
    bool open_ = false;
    SimConfig config_;
    std::shared_ptr<const LazyScene> scene_;   // shared with the readout that renders from it
    uint64_t noiseSeed_ = 0;
    int32_t readSpeed_ = 4;
    bool invertShutter_ = false;

    State state_ = State::Idle;
    uint64_t frameCount_ = 0;
    FrameRequest frame_;           // the last accepted exposure; exposedMs once it has ended
    int64_t requestedMs_ = 0;
    int64_t exposureStart_ = 0;

    int64_t readoutStart_ = 0;
    int64_t readoutDuration_ = 0;
    // Last, so that it goes first: its threads are stopped and joined before anything else.
    std::unique_ptr<BackgroundReadout> background_;
};

}  // namespace sim
}   // namespace orvantelle
