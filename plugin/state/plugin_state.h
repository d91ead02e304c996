#pragma once
// The one process-wide record of the plug-in: acquisition settings, camera properties,
// timestamps and driver handles. Free of Windows headers so the native build can test the
// logic that reads and writes it. It includes only what crosses the DLL edges and the settings
// record, so that every part of the plug-in may include it.
#include <cstdint>
#include <string>

#include "interface/driver_contract.h"
#include "interface/plugin_exports.h"
#include "state/plugin_settings.h"

namespace orvantelle {

// The window and binning that an "InitExposure" carried: the driver writes that frame at
// readout, whatever the window and binning are by then.
struct ExposureFrame {
    bool valid = false;
    int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    int32_t Binning = 0;
};

struct PluginState {
    TimeSourceRoutine TimeSource = nullptr;
    uint16_t HostPort = 0;
    int32_t X1 = 0;
    int32_t Y1 = 0;
    int32_t X2 = 0;
    int32_t Y2 = 0;
    int32_t Binning = 0;
    double PoseSeconds = 0.0;
    double EmptyingDelay = 0.0;
    double ReadingDelay = 0.0;
    double ShutterCloseDelay = 0.0;
    uint8_t PCMinusUT[8] = {};
    Boolean UsedUnderNT = 0;
    uint16_t BeginYear = 0;
    uint16_t BeginMonth = 0;
    uint16_t BeginDay = 0;
    uint16_t BeginHour = 0;
    uint16_t BeginMin = 0;
    uint16_t BeginSec = 0;
    uint16_t BeginMSec = 0;
    DriverBlock* CommandBlock = nullptr;
    DriverBlock* ReplyBlock = nullptr;
    // The trace log keeps no handle between operations: each opens and closes the file itself.
    std::string CcdName;
    Boolean HasTempRegulation = 0;
    Boolean HasShutter = 0;
    int32_t PixelSizeX = 0;
    int32_t PixelSizeY = 0;
    int32_t XSize = 0;
    int32_t YSize = 0;
    uint8_t ShutterMode = 0;
    double ExposureDuration = 0.0;
    double EndInstant = 0.0;
    PluginSettings settings;   // IP1 .. ReadSpeed
    void* DriverModule = nullptr;
    DriverEntryFn DriverEntry = nullptr;

    // Beyond the host-visible record: storage that the exports need to stay sound.
    struct BlockStorage* blockStorage = nullptr;   // the buffers behind both blocks
    std::string nameText;          // what PluginGetName last returned
    ExposureFrame lastExposure;    // the last "InitExposure" that the driver accepted
    // An open has succeeded in this process. From then on the driver's session stands until
    // the process ends (it has no close command): a later open that the driver refuses leaves
    // it, so the exports go on talking to the driver whenever the entry and the blocks exist.
    bool connected = false;
    // Counts the commands the driver accepted that change what the camera does ("OPEN_Driver",
    // "InitExposure", "AbortExposure", "StartReadoutCCD"). A readout waiting on the driver
    // learns from it that a call nested in its wait has changed the camera's course.
    uint32_t courseChanges = 0;
};

// The process-wide instance, defined beside the exports.
PluginState& state();
}   // namespace orvantelle
