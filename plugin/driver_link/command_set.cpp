/*
 * Turns typed arguments into command values ready to be sent. Each builder picks a row of the
 * protocol table, lists its parameters in slot order and hands both to one shared helper. The
 * helper copies the name, refusal line and acceptance rule from the row, so a builder decides only
 * the parameters and whether the driver's course changes.
 */
#include "driver_link/command_set.h"

#include "interface/driver_protocol.h"

namespace orvantelle {

namespace {
constexpr bool kChangesCourse = true;

// The flag defaults to false, so a builder whose command disturbs a running readout must pass
// kChangesCourse itself.
CommandText command(const protocol::Command& c, std::vector<CommandParam> params, bool changesCourse = false)
{
    return {c.name, std::move(params), changesCourse, c.refusalLine, c.onlySuccessAccepts};
}

// Keeps only the pointer, so the text must outlive the command.
CommandParam fixed(const char* text) { return CommandParam{text, {}}; }

template <typename Number>
CommandParam composed(const protocol::Parameter& parameter, Number value)
{
    // Nothing is put between spelling and number; the null first member makes text() return the
    // composed string.
    return CommandParam{nullptr, std::string(parameter.spelling) + std::to_string(value)};
}

// Separate from composed() because std::to_string would write a bool as 1 or 0.
CommandParam composedSwitch(const protocol::Parameter& parameter, bool on)
{
    return CommandParam{nullptr, std::string(parameter.spelling) + (on ? protocol::kTrue : protocol::kFalse)};
}
}

CommandText getDriverInfosCommand() { return command(protocol::kGetDriverInfos, {}); }

CommandText openDriverCommand(const PluginSettings& settings)
{
    using namespace protocol;
    return command(kOpenDriver,
                   {composed(kSetupAddress[0], settings.IP1), composed(kSetupAddress[1], settings.IP2),
                    composed(kSetupAddress[2], settings.IP3), composed(kSetupAddress[3], settings.IP4),
                    composed(kSetupPort, settings.Port), composedSwitch(kSetupDebug, settings.Debug),
                    composedSwitch(kSetupInvertShutter, settings.InvObtu),
                    composed(kSetupReadSpeed, settings.ReadSpeed)},
                   kChangesCourse);
}

CommandText getCcdInfosCommand() { return command(protocol::kGetCcdInfos, {fixed(protocol::kCcdNumberOne)}); }

CommandText getClockModesCommand()
{
    return command(protocol::kGetClockModes, {fixed(protocol::kCcdNumberOne), fixed(protocol::kClockModeOne)});
}

CommandText initExposureCommand(int64_t milliseconds, const ExposureFrame& frame, uint8_t shutterMode)
{
    using namespace protocol;
    // Ten parameters, the most CommandText provides for. Binning serves both axes; shutterMode 0
    // sends 1, any other mode 0.
    return command(kInitExposure,
                   {fixed(kCcdNumberOne), fixed(kClockModeOne), composed(kExposure, milliseconds),
                    composed(kX1, frame.X1), composed(kX2, frame.X2), composed(kY1, frame.Y1), composed(kY2, frame.Y2),
                    composed(kBinningX, frame.Binning), composed(kBinningY, frame.Binning),
                    composed(kShutterOpen, shutterMode == 0 ? 1 : 0)},
                   kChangesCourse);
}

CommandText abortExposureCommand()
{
    return command(protocol::kAbortExposure, {fixed(protocol::kCcdNumberOne)}, kChangesCourse);
}

CommandText ccdStatusCommand() { return command(protocol::kCcdStatus, {fixed(protocol::kCcdNumberOne)}); }

CommandText startReadoutCommand(int32_t imageAddress)
{
    // The address is written as signed decimal, so a negative value keeps its minus sign.
    return command(protocol::kStartReadout,
                   {fixed(protocol::kCcdNumberOne), composed(protocol::kImageAddress, imageAddress)}, kChangesCourse);
}
}   // namespace orvantelle
