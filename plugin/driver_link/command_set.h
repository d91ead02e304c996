#pragma once
// The commands the plug-in sends, as plain values, built from the protocol's table
// (interface/driver_protocol.h). Free of Windows headers.
#include <cstdint>
#include <string>
#include <vector>

#include "state/plugin_state.h"

namespace orvantelle {

// A parameter either points at a constant text (fixed) or is composed at run time.
struct CommandParam {
    const char* fixed = nullptr;   // non-null: the slot points at this constant text
    std::string composed;          // otherwise: written into the slot's own buffer
    std::string_view text() const { return fixed ? std::string_view(fixed) : std::string_view(composed); }
};

struct CommandText {
    const char* name;                  // slot 1, always a constant text
    std::vector<CommandParam> params;  // slots 2..n, 0 to 10 of them
    // Accepted, the command changes the driver's course (a new session, a new exposure, an
    // abort, a readout into another buffer): a readout in progress can no longer trust its
    // buffer. Set by the builders, so that a command cannot be sent without saying.
    bool changesCourse = false;
    // The trace line when the driver refuses it; null: none of its own.
    const char* refusalLine = nullptr;
    // Accepted only by the status "SUCCES" (the polls); every other command by any status but
    // "FAILED".
    bool onlySuccessAccepts = false;
};

CommandText getDriverInfosCommand();                            // "GetDriverCCD_DLLinfos"
// Those that change the driver's course: "OPEN_Driver", "InitExposure", "AbortExposure" and
// "StartReadoutCCD".
CommandText openDriverCommand(const PluginSettings& settings);  // "OPEN_Driver"
CommandText getCcdInfosCommand();                               // "GetCCD_infos"
CommandText getClockModesCommand();                             // "GetClockModes"
CommandText initExposureCommand(int64_t milliseconds, const ExposureFrame& frame, uint8_t shutterMode);
CommandText abortExposureCommand();                             // "AbortExposure"
CommandText ccdStatusCommand();                                 // "CCDStatus"
CommandText startReadoutCommand(int32_t imageAddress);          // "StartReadoutCCD"
}   // namespace orvantelle
