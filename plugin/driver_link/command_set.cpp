/*
 * Builds each driver command as a plain value: a name plus its parameter texts in slot order.
 * Nothing is sent here; ExecuteCommand later lays the texts out in the command block, and
 * replyAccepted reads the course flag once the driver has answered.
 */
#include "driver_link/command_set.h"

namespace {
constexpr char kCcdNumber[] = "CCD# = 1";
constexpr char kClockMode[] = "ClockMode = 1";
constexpr bool kChangesCourse = true;

// Only the pointer is kept and later handed to the driver, so the text must outlive the exchange,
// as the constants above do.
CommandParam fixed(const char* text) { return CommandParam{text, {}}; }

template <typename Number>
CommandParam composed(const char* prefix, Number value)
{
    // The null pointer is what selects the composed string; the prefix supplies all spacing, so
    // "X1 = " and 5 give "X1 = 5".
    return CommandParam{nullptr, std::string(prefix) + std::to_string(value)};
}

CommandParam composedSwitch(const char* key, bool on)
{
    return CommandParam{nullptr, std::string(key) + (on ? "TRUE" : "FALSE")};
}
}

CommandText getDriverInfosCommand() { return {"GetDriverCCD_DLLinfos", {}}; }

CommandText openDriverCommand(const PluginSettings& settings)
{
    // Order matters: parameters are placed by position, ParamSetup1 landing in slot 2 after the
    // name.
    return {"OPEN_Driver",
            {composed("ParamSetup1= ", settings.IP1), composed("ParamSetup2= ", settings.IP2),
             composed("ParamSetup3= ", settings.IP3), composed("ParamSetup4= ", settings.IP4),
             composed("ParamSetup5= ", settings.Port), composedSwitch("ParamSetup6=", settings.Debug),
             composedSwitch("ParamSetup7=", settings.InvObtu), composed("ParamSetup8= ", settings.ReadSpeed)},
            kChangesCourse};
}

CommandText getCcdInfosCommand() { return {"GetCCD_infos", {fixed(kCcdNumber)}}; }

CommandText getClockModesCommand() { return {"GetClockModes", {fixed(kCcdNumber), fixed(kClockMode)}}; }

CommandText initExposureCommand(int64_t milliseconds, const ExposureFrame& frame, uint8_t shutterMode)
{
    // One binning value serves both axes. Shutter mode 0 sends "ShutterOpen = 1"; any other mode
    // sends 0.
    return {"InitExposure",
            {fixed(kCcdNumber), fixed(kClockMode), composed("Exposure  = ", milliseconds), composed("X1 = ", frame.X1),
             composed("X2 = ", frame.X2), composed("Y1 = ", frame.Y1), composed("Y2 = ", frame.Y2),
             composed("BinningX = ", frame.Binning), composed("BinningY = ", frame.Binning),
             composed("ShutterOpen = ", shutterMode == 0 ? 1 : 0)},
            kChangesCourse};
}

CommandText abortExposureCommand() { return {"AbortExposure", {fixed(kCcdNumber)}, kChangesCourse}; }

CommandText ccdStatusCommand() { return {"CCDStatus", {fixed(kCcdNumber)}}; }

CommandText startReadoutCommand(int32_t imageAddress)
{
    // The address travels as signed decimal text, not as a pointer.
    return {"StartReadoutCCD", {fixed(kCcdNumber), composed("ImageAddress = ", imageAddress)}, kChangesCourse};
}
