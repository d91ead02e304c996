// The 48 exports: each says what the host asked and forwards it to the code that does the work.
#include "host_interface/PluginOrvantelleMain.h"

#include <cstring>
#include <type_traits>

#include "config_window/pu_plugin_orvantelle_cfg_window.h"
#include "driver_link/connection.h"
#include "driver_link/exchange.h"
#include "driver_link/exposure.h"
#include "driver_link/readout.h"
#include "host_interface/export_shield.h"
#include "host_interface/plugin_properties.h"
#include "settings/settings_store.h"
#include "trace/trace_log.h"
#include "trace/trace_version.h"

namespace orvantelle {

namespace {
PluginState gState;   // zero-filled at load, lives until the library is unloaded
constexpr Boolean kFalse = 0;
constexpr Boolean kTrue = 1;
// The settings store wired to the two parts that use it: the connection loads the record at
// every open (LoadSettings handed to PluginOpen's conversation), the configuration window saves
// what the user confirmed.
class StoreSaving final : public CfgWindowSaving {
public:
    bool save(const PluginSettings& settings) override { return SaveSettings(settings); }
    std::wstring filePath() override { return settingsFilePath(); }
};
StoreSaving gCfgWindowSaving;
}

PluginState& state() { return gState; }

void exportModuleStartup()
{
    gState.settings = kLoadTimeSettings;
    ResetTraceLog();
    armTraceVersionLine();            // the first line written, once Debug is on, follows the version's
    readRegionalDecimalSeparator();   // once: the "TimeDone" trace line writes with it
}

void exportModuleShutdown(bool libraryFreed)
{
    std::string().swap(gState.CcdName);
    std::string().swap(gState.nameText);
    // The driver has no close command: its module stays loaded whatever happens here. The blocks
    // it was given go with the library when a host frees it, so that a host that loads and
    // unloads the plug-in again and again does not lose a pair each time; at process exit there
    // is nothing to gain by it.
    if (libraryFreed)
        releaseBlocks(gState);
}

}   // namespace orvantelle
using namespace orvantelle;

// Connection and configuration
PLUGIN_EXPORT(Boolean) PluginOpen()
{
    return shielded(kFalse, [] { return toBoolean(pluginOpen(state(), LoadSettings)); });
}
PLUGIN_EXPORT(void) PluginClose() {}
PLUGIN_EXPORT(Boolean) PluginIsConnectedAndOK() { return kTrue; }
PLUGIN_EXPORT(Boolean) PluginHasCfgWindow() { return kTrue; }
PLUGIN_EXPORT(Boolean) PluginShowCfgWindow()
{
    return shielded(kTrue, [] { return toBoolean(showCfgWindow(state().settings, gCfgWindowSaving)); });
}

// Camera properties
PLUGIN_EXPORT(const char*) PluginGetName() { return shielded<const char*>(kNamePrefix, [] { return composeName(state()); }); }
PLUGIN_EXPORT(int32_t) PluginGetXSize() { return state().XSize; }
PLUGIN_EXPORT(int32_t) PluginGetYSize() { return state().YSize; }
PLUGIN_EXPORT(double) PluginGetXPixelSize() { return shielded(0.0, [] { return pixelSizeMicrons(state().PixelSizeX); }); }
PLUGIN_EXPORT(double) PluginGetYPixelSize() { return shielded(0.0, [] { return pixelSizeMicrons(state().PixelSizeY); }); }
PLUGIN_EXPORT(int32_t) PluginGetSaturationLevel() { return kSaturationLevel; }
PLUGIN_EXPORT(int32_t) PluginGetNbplans() { return kNbPlans; }
PLUGIN_EXPORT(int32_t) PluginGetTypeData() { return kTypeData; }
PLUGIN_EXPORT(Boolean) PluginIs16Bits() { return kFalse; }
PLUGIN_EXPORT(Boolean) PluginHasTemperature() { return state().HasTempRegulation; }
PLUGIN_EXPORT(Boolean) PluginHasAShutter() { return state().HasShutter; }
PLUGIN_EXPORT(double) PluginGetTemperature() { return shielded(kFixedTemperature, [] { return kFixedTemperature; }); }
PLUGIN_EXPORT(Boolean) PluginCanCutAmpli() { return kFalse; }
PLUGIN_EXPORT(double) PluginGetDelayToSwitchOffAmpli() { return shielded(kDelayToSwitchOffAmpli, [] { return kDelayToSwitchOffAmpli; }); }
PLUGIN_EXPORT(double) PluginGetDelayToSwitchOnAmpli() { return shielded(kDelayToSwitchOnAmpli, [] { return kDelayToSwitchOnAmpli; }); }
PLUGIN_EXPORT(Boolean) PluginNeedEmptyingDelay() { return kFalse; }
PLUGIN_EXPORT(Boolean) PluginNeedReadingDelay() { return kFalse; }
PLUGIN_EXPORT(Boolean) PluginNeedCloseShutterDelay() { return kFalse; }

// Acquisition settings
PLUGIN_EXPORT(Boolean) PluginSetWindow(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return shielded(kFalse, [&] { return toBoolean(setWindow(state(), x1, y1, x2, y2)); });
}
PLUGIN_EXPORT(Boolean) PluginSetBinning(int32_t b) { return shielded(kFalse, [&] { return toBoolean(setBinning(state(), b)); }); }
PLUGIN_EXPORT(Boolean) PluginIsAValidBinning(uint32_t b) { return shielded(kFalse, [&] { return toBoolean(isValidBinning(b)); }); }
PLUGIN_EXPORT(Boolean) PluginSetPose(double t) { return shielded(kFalse, [&] { return toBoolean(setPose(state(), t)); }); }
PLUGIN_EXPORT(Boolean) PluginSetEmptyingDelay(double d) { return shielded(kFalse, [&] { return toBoolean(setDelay(state().EmptyingDelay, d)); }); }
PLUGIN_EXPORT(Boolean) PluginSetReadingDelay(double d) { return shielded(kFalse, [&] { return toBoolean(setDelay(state().ReadingDelay, d)); }); }
PLUGIN_EXPORT(Boolean) PluginSetShutterCloseDelay(double d) { return shielded(kFalse, [&] { return toBoolean(setDelay(state().ShutterCloseDelay, d)); }); }
PLUGIN_EXPORT(void) PluginShutterClosed() { state().ShutterMode = 2; }
PLUGIN_EXPORT(void) PluginShutterSynchro() { state().ShutterMode = 0; }
// The exposure command has no request for a shutter held open, and nothing else reads a
// shutter request: accepting the call and changing nothing keeps the last real request.
PLUGIN_EXPORT(void) PluginShutterOpen() {}
PLUGIN_EXPORT(void) PluginAmpliOn() {}
PLUGIN_EXPORT(void) PluginAmpliOff() {}
// A Double set-point, matching what PluginGetTemperature returns; it is never read.
PLUGIN_EXPORT(void) PluginSetTemperature(double) { shieldedVoid([] {}); }

// Exposure and readout
PLUGIN_EXPORT(void) PluginSetHourServer(TimeSourceRoutine routine) { state().TimeSource = routine; }
PLUGIN_EXPORT(Boolean) PluginStartPose() { return shielded(kFalse, [] { return toBoolean(startPose(state())); }); }
PLUGIN_EXPORT(Boolean) PluginStopPose() { return shielded(kFalse, [] { return toBoolean(stopPose(state())); }); }
PLUGIN_EXPORT(Boolean) PluginReadCCD(uint16_t** const* imageRef, int32_t maxWidth, int32_t maxHeight)
{
    return shielded(kFalse, [&] { return toBoolean(readCcd(state(), imageRef, maxWidth, maxHeight)); });
}
PLUGIN_EXPORT(void) PluginGetCCDDateBegin(uint16_t* y, uint16_t* m, uint16_t* d)
{
    shieldedVoid([&] { getDateBegin(state(), y, m, d); });
}
PLUGIN_EXPORT(void) PluginGetCCDTimeBegin(uint16_t* h, uint16_t* m, uint16_t* s, uint16_t* ms)
{
    shieldedVoid([&] { getTimeBegin(state(), h, m, s, ms); });
}
PLUGIN_EXPORT(void) PluginGetCCDDateEnd(uint16_t* y, uint16_t* m, uint16_t* d)
{
    shieldedVoid([&] { getDateEnd(state(), y, m, d); });
}
PLUGIN_EXPORT(void) PluginGetCCDTimeEnd(uint16_t* h, uint16_t* m, uint16_t* s, uint16_t* ms)
{
    shieldedVoid([&] { getTimeEnd(state(), h, m, s, ms); });
}

// Values recorded and never read
PLUGIN_EXPORT(void) PluginSetPort(uint32_t port) { state().HostPort = static_cast<uint16_t>(port & 0xFFFF); }
// The 8 bytes as an integer: stored bit for bit, whatever they hold.
PLUGIN_EXPORT(void) PluginSetPCMinusUT(uint64_t value) { std::memcpy(state().PCMinusUT, &value, sizeof value); }
PLUGIN_EXPORT(void) PluginIsUsedUnderNT() { state().UsedUnderNT = kTrue; }
PLUGIN_EXPORT(void) PluginIsNotUsedUnderNT() { state().UsedUnderNT = kFalse; }

namespace orvantelle {

// Every definition above has the type that the exports' table gives the host, and the table has
// no row without a definition.
#define ORVANTELLE_CHECK_EXPORT(ordinal, name, result, args)                \
    static_assert(std::is_same_v<decltype(&name), result(ORV_CDECL*) args>, \
                  #name " is not defined with the type of its row in the exports' table");
}   // namespace orvantelle

ORVANTELLE_EXPORTS(ORVANTELLE_CHECK_EXPORT)

namespace orvantelle {
#undef ORVANTELLE_CHECK_EXPORT
}   // namespace orvantelle
