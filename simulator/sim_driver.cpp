#include "sim_driver.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "interface/driver_protocol.h"

namespace orvantelle {

namespace sim {
namespace {

using protocol::keyValue;

Reply failed(std::string reason) { return {protocol::kFailed, std::move(reason)}; }

// Reads typed parameters and keeps the first complaint, so a handler reads all it needs and
// then answers with one reason.
class ParameterReader {
public:
    explicit ParameterReader(std::span<const std::string_view> parameters) : parameters_(parameters) {}

    int64_t integer(std::string_view key, int64_t min, int64_t max)
    {
        const std::optional<std::string_view> text = find(key);
        if (!text)
            return 0;
        const std::optional<int64_t> value = protocol::parseDecimal(*text);
        if (!value)
            complain(std::string(key) + " = " + std::string(*text) + " is not a whole number");
        else if (*value < min || *value > max)
            complain(std::string(key) + " = " + std::string(*text) + " is outside " + std::to_string(min) + " to " +
                     std::to_string(max));
        return value.value_or(0);
    }

    int64_t integer(const protocol::Parameter& parameter, int64_t min, int64_t max)
    {
        return integer(parameter.key(), min, max);
    }

    bool flag(const protocol::Parameter& parameter)
    {
        const std::string_view key = parameter.key();
        const std::optional<std::string_view> text = find(key);
        if (text && *text != protocol::kTrue && *text != protocol::kFalse)
            complain(std::string(key) + "=" + std::string(*text) + " is neither TRUE nor FALSE");
        return text && *text == protocol::kTrue;
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::optional<std::string_view> find(std::string_view key)
    {
        std::optional<std::string_view> text = protocol::findParameter(parameters_, key);
        if (!text)
            complain("missing parameter " + std::string(key));
        return text;
    }

    void complain(std::string reason)
    {
        if (error_.empty())
            error_ = std::move(reason);
    }

    std::span<const std::string_view> parameters_;
    std::string error_;
};

}  // namespace

int64_t readoutMicros(int64_t samples, int32_t readSpeed)
{
    return std::max<int64_t>(1, samples * (readSpeed + 1) / 5);
}

Reply SimulatedDriver::execute(std::span<const std::string_view> command, int64_t nowMicros)
{
    struct Command {
        std::string_view name;
        bool needsOpen;
        bool namesCcd;   // carries "CCD# = 1"
        Reply (SimulatedDriver::*handler)(Parameters, int64_t);
    };
    static constexpr Command kCommands[] = {
        {protocol::kGetDriverInfos.name, false, false, &SimulatedDriver::dllInfos},
        {protocol::kOpenDriver.name, false, false, &SimulatedDriver::openDriver},
        {protocol::kGetCcdInfos.name, true, true, &SimulatedDriver::ccdInfos},
        {protocol::kGetClockModes.name, true, true, &SimulatedDriver::clockModes},
        {protocol::kInitExposure.name, true, true, &SimulatedDriver::initExposure},
        {protocol::kAbortExposure.name, true, true, &SimulatedDriver::abortExposure},
        {protocol::kCcdStatus.name, true, true, &SimulatedDriver::ccdStatus},
        {protocol::kStartReadout.name, true, true, &SimulatedDriver::startReadout},
    };
    if (command.empty())
        return failed("empty command");
    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const Command& c) { return c.name == command[0]; });
    if (entry == std::end(kCommands))
        return failed("unknown command " + std::string(command[0]));
    if (entry->needsOpen && !open_)
        return failed("driver not open: send OPEN_Driver first");
    const Parameters parameters = command.subspan(1);
    if (entry->namesCcd) {
        ParameterReader reader(parameters);
        reader.integer(protocol::kCcdNumber, 1, 1);   // one camera on this interface
        if (!reader.ok())
            return failed(reader.error());
    }
    return (this->*entry->handler)(parameters, nowMicros);
}

void SimulatedDriver::advance(int64_t now)
{
    if (state_ == State::Exposing && now - exposureStart_ >= requestedMs_ * 1000) {
        state_ = State::ExposureCompleted;
        frame_.exposedMs = requestedMs_;
    }
    // A readout whose time is over when a command other than a poll comes: the rows that are
    // rendered go in, and if the render has fallen behind, the others never will. The command
    // then finds the camera idle, as it would at this time.
    if (state_ == State::ReadingOut && now - readoutStart_ >= readoutDuration_) {
        if (background().deliver(now, 0) == BackgroundReadout::Progress::Reading)
            endReadout();
        state_ = State::Idle;
    }
}

// Once a readout is over or stopped, nothing more goes into its buffer.
void SimulatedDriver::endReadout()
{
    if (background_)
        background_->stop();
    state_ = State::Idle;
}

BackgroundReadout& SimulatedDriver::background()
{
    if (!background_) {
        BackgroundReadout::Hooks hooks{
            [this] { return environment_.nowMicros(); },
            [this](std::function<void()> body) { return environment_.startReadoutThread(std::move(body)); }};
        // Every core: a large frame at the fastest read speed needs several to be rendered
        // within its readout time.
        background_ = std::make_unique<BackgroundReadout>(std::move(hooks), std::thread::hardware_concurrency());
    }
    return *background_;
}

const Scene& SimulatedDriver::scene() const
{
    static const Scene kNone;
    return scene_ ? scene_->get() : kNone;
}

const char* SimulatedDriver::stateText() const
{
    switch (state_) {
    case State::Exposing:
        return protocol::kStateExposing;
    case State::ExposureCompleted:
        return protocol::kStateExposureCompleted;
    case State::ReadingOut:
        return protocol::kStateReadingOut;
    case State::Idle:
        break;
    }
    return protocol::kStateIdle;
}

Reply SimulatedDriver::dllInfos(Parameters, int64_t)
{
    return {protocol::kSucceeded, "DLL_Name = CCD_Driver camera simulator", "DLL_Version = 1.0.0"};
}

Reply SimulatedDriver::openDriver(Parameters parameters, int64_t)
{
    ParameterReader reader(parameters);
    int64_t address[4] = {};
    for (int i = 0; i < 4; ++i)
        address[i] = reader.integer(protocol::kSetupAddress[i], 0, 255);
    const int64_t port = reader.integer(protocol::kSetupPort, 1, 65535);
    reader.flag(protocol::kSetupDebug);   // the driver's own debug log: this one keeps none
    const bool invertShutter = reader.flag(protocol::kSetupInvertShutter);
    const int64_t readSpeed = reader.integer(protocol::kSetupReadSpeed, 0, kMaxReadSpeed);
    if (!reader.ok())
        return failed(reader.error());
    ConfigResult settings = environment_.loadConfig();
    if (!settings.error.empty())
        return failed(settings.error);

    // A repeated open starts afresh, as after connecting again: whatever was in progress is gone.
    endReadout();
    open_ = true;
    config_ = std::move(settings.config);
    // The same sensor keeps the scene it has; another one is worked out when first needed.
    if (!scene_ || scene_->width() != config_.width || scene_->height() != config_.height)
        scene_ = std::make_shared<const LazyScene>(config_.width, config_.height);
    // Each open starts a new run: without a seed of its own its noise is new too.
    noiseSeed_ = config_.seed ? *config_.seed : environment_.freshSeed();
    readSpeed_ = static_cast<int32_t>(readSpeed);
    // The simulated shutter is wired the usual way, so the inversion switch inverts it, as it
    // would on such a camera: a user who sets it wrongly gets dark frames for light ones.
    invertShutter_ = invertShutter;
    frameCount_ = 0;
    // The readout threads start with the first camera that opens, not with its first readout:
    // what they take is then taken once, before a host counts its memory and its handles. A
    // failure here is not the open's: the readout tries again and refuses if it must.
    try {
        background().prepare();
    } catch (const std::exception&) {
    }
    const std::string interface = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                                  std::to_string(address[2]) + "." + std::to_string(address[3]) + ":" +
                                  std::to_string(port);
    return {protocol::kSucceeded, keyValue("Interface", interface + " (simulated camera, no network)")};
}

Reply SimulatedDriver::ccdInfos(Parameters, int64_t)
{
    return {
        protocol::kSucceeded,
        keyValue(protocol::kInfoName, config_.name),
        keyValue(protocol::kInfoTempRegulation, protocol::kFalse),
        keyValue(protocol::kInfoShutter, protocol::kTrue),
        keyValue(protocol::kInfoPixelSizeX, kPixelSizeNm),
        keyValue(protocol::kInfoPixelSizeY, kPixelSizeNm),
    };
}

Reply SimulatedDriver::clockModes(Parameters parameters, int64_t)
{
    ParameterReader reader(parameters);
    reader.integer(protocol::kClockMode, 1, 1);
    if (!reader.ok())
        return failed(reader.error());
    return {protocol::kSucceeded, keyValue(protocol::kWidthPixels, config_.width),
            keyValue(protocol::kHeightPixels, config_.height)};
}

Reply SimulatedDriver::initExposure(Parameters parameters, int64_t now)
{
    ParameterReader reader(parameters);
    reader.integer(protocol::kClockMode, 1, 1);
    const int64_t exposureMs = reader.integer(protocol::kExposure, 0, kMaxExposureMs);
    FrameRequest frame;
    frame.x1 = static_cast<int32_t>(reader.integer(protocol::kX1, INT32_MIN, INT32_MAX));
    frame.x2 = static_cast<int32_t>(reader.integer(protocol::kX2, INT32_MIN, INT32_MAX));
    frame.y1 = static_cast<int32_t>(reader.integer(protocol::kY1, INT32_MIN, INT32_MAX));
    frame.y2 = static_cast<int32_t>(reader.integer(protocol::kY2, INT32_MIN, INT32_MAX));
    frame.binX = static_cast<int32_t>(reader.integer(protocol::kBinningX, 1, kMaxBinning));
    frame.binY = static_cast<int32_t>(reader.integer(protocol::kBinningY, 1, kMaxBinning));
    const bool shutterOpen = reader.integer(protocol::kShutterOpen, 0, 1) == 1;
    if (!reader.ok())
        return failed(reader.error());
    if (frame.x1 < 1 || frame.x1 > frame.x2 || frame.x2 > config_.width || frame.y1 < 1 || frame.y1 > frame.y2 ||
        frame.y2 > config_.height)
        return failed("window X1 = " + std::to_string(frame.x1) + ", X2 = " + std::to_string(frame.x2) +
                      ", Y1 = " + std::to_string(frame.y1) + ", Y2 = " + std::to_string(frame.y2) +
                      " does not lie within the " + std::to_string(config_.width) + " x " +
                      std::to_string(config_.height) + " sensor");
    if (frameWidth(frame) < 1 || frameHeight(frame) < 1)
        return failed("window smaller than one binning box");

    advance(now);
    if (state_ == State::Exposing)
        return failed("an exposure is in progress: abort it first");
    if (state_ == State::ReadingOut)
        return failed("a readout is in progress");

    frame.shutterOpen = shutterOpen != invertShutter_;
    frame.seed = noiseSeed_;
    frame.frameIndex = ++frameCount_;
    frame.panel = {config_.flatPanel, static_cast<double>(config_.panelBrightness)};
    frame.exposedMs = 0;
    frame_ = frame;
    requestedMs_ = exposureMs;
    exposureStart_ = now;
    state_ = State::Exposing;   // an unread earlier image is lost, as on a real sensor
    advance(now);               // a zero-length exposure is over at once
    return {protocol::kSucceeded};
}

Reply SimulatedDriver::abortExposure(Parameters, int64_t now)
{
    advance(now);
    switch (state_) {
    case State::Idle:
        return {protocol::kSucceeded};   // nothing to stop
    case State::Exposing:
        frame_.exposedMs = (now - exposureStart_) / 1000;
        state_ = State::ExposureCompleted;   // the partial exposure waits to be read out
        break;
    case State::ExposureCompleted:
        break;
    case State::ReadingOut:
        endReadout();   // the rows not yet written stay unwritten
        break;
    }
    return {protocol::kSucceeded, keyValue(protocol::kTimeDone, frame_.exposedMs)};
}

Reply SimulatedDriver::ccdStatus(Parameters, int64_t now)
{
    // The poll that sees the readout time over first writes the rest of the frame, so the
    // frame is whole as soon as the state leaves READOUT_in_PROGRESS. Should the render have
    // fallen behind, the readout goes on until it is whole rather than end with rows missing.
    if (state_ == State::ReadingOut) {
        switch (background().deliver(now, environment_.pollWaitMicros())) {
        case BackgroundReadout::Progress::Reading:
            return {protocol::kSucceeded, protocol::kStateReadingOut};
        case BackgroundReadout::Progress::Complete:
            state_ = State::Idle;
            break;
        case BackgroundReadout::Progress::Failed:
            state_ = State::Idle;
            return failed("the simulator ran out of memory while reading out the frame");
        }
    }
    advance(now);
    return {protocol::kSucceeded, stateText()};
}

Reply SimulatedDriver::startReadout(Parameters parameters, int64_t now)
{
    ParameterReader reader(parameters);
    const int32_t address = static_cast<int32_t>(reader.integer(protocol::kImageAddress, INT32_MIN, INT32_MAX));
    if (!reader.ok())
        return failed(reader.error());
    if (address == 0)
        return failed("no image buffer (ImageAddress = 0)");
    advance(now);
    switch (state_) {
    case State::Idle:
        return failed("no exposure to read out");
    case State::Exposing:
        return failed("the exposure is still in progress");
    case State::ReadingOut:
        return failed("a readout is already in progress");
    case State::ExposureCompleted:
        break;
    }
    unsigned char* target = environment_.imageAt(address);
    if (target == nullptr)
        return failed("the image buffer cannot be reached");

    const int32_t width = frameWidth(frame_);
    const int32_t height = frameHeight(frame_);
    const int64_t duration = readoutMicros(static_cast<int64_t>(width) * height, readSpeed_);
    try {
        background().start(scene_, frame_, target, now, duration);
    } catch (const std::exception&) {
        return failed("the simulator cannot start the readout: no memory or no thread for it");
    }
    readoutStart_ = now;
    readoutDuration_ = duration;
    state_ = State::ReadingOut;
    return {protocol::kSucceeded, keyValue("FrameWidth", width), keyValue("FrameHeight", height),
            keyValue("ReadoutTime", (duration + 999) / 1000)};
}

}  // namespace sim
}   // namespace orvantelle
