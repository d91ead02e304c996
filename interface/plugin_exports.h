#pragma once
// The plug-in's exported interface as both sides of the DLL edge see it: the Boolean it answers
// with and the 48 exports with their ordinals and types in one table (the host's time source is
// in time_source.h). The plug-in checks its definitions against the table, and a host resolves
// its pointers from it. No Windows header here: the native build reads it too.
#include <cstdint>

#include "interface/time_source.h"

namespace orvantelle {

using Boolean = uint8_t;   // one byte, 0 or 1, in the state and as an export result (AL)

#if defined(__i386__)
#define ORV_CDECL __attribute__((cdecl))
#else
#define ORV_CDECL
#endif

// Every export: X(ordinal, name, result type, parameter types), called ORV_CDECL (the caller
// removes the arguments). The ordinals are the host's table; the build writes the .def file that
// gives names and ordinals to the linker from these rows (cmake/exports_def.cmake), so each row
// stays on one line, left as written: the formatter misreads the parameter lists.
// clang-format off
#define ORVANTELLE_EXPORTS(X)                                                             \
    X(1, PluginShowCfgWindow, Boolean, ())                                                \
    X(2, PluginHasCfgWindow, Boolean, ())                                                 \
    X(3, PluginIs16Bits, Boolean, ())                                                     \
    X(4, PluginIsNotUsedUnderNT, void, ())                                                \
    X(5, PluginIsUsedUnderNT, void, ())                                                   \
    X(6, PluginHasAShutter, Boolean, ())                                                  \
    X(7, PluginNeedCloseShutterDelay, Boolean, ())                                        \
    X(8, PluginNeedReadingDelay, Boolean, ())                                             \
    X(9, PluginNeedEmptyingDelay, Boolean, ())                                            \
    X(10, PluginGetDelayToSwitchOnAmpli, double, ())                                      \
    X(11, PluginGetDelayToSwitchOffAmpli, double, ())                                     \
    X(12, PluginCanCutAmpli, Boolean, ())                                                 \
    X(13, PluginHasTemperature, Boolean, ())                                              \
    X(14, PluginIsAValidBinning, Boolean, (uint32_t))                                     \
    X(15, PluginGetTypeData, int32_t, ())                                                 \
    X(16, PluginGetNbplans, int32_t, ())                                                  \
    X(17, PluginGetYPixelSize, double, ())                                                \
    X(18, PluginGetXPixelSize, double, ())                                                \
    X(19, PluginGetYSize, int32_t, ())                                                    \
    X(20, PluginGetXSize, int32_t, ())                                                    \
    X(21, PluginGetSaturationLevel, int32_t, ())                                          \
    X(22, PluginGetName, const char*, ())                                                 \
    X(23, PluginShutterSynchro, void, ())                                                 \
    X(24, PluginShutterClosed, void, ())                                                  \
    X(25, PluginShutterOpen, void, ())                                                    \
    X(26, PluginAmpliOff, void, ())                                                       \
    X(27, PluginAmpliOn, void, ())                                                        \
    X(28, PluginSetPCMinusUT, void, (uint64_t))                                           \
    X(29, PluginSetTemperature, void, (double))                                           \
    X(30, PluginGetTemperature, double, ())                                               \
    X(31, PluginReadCCD, Boolean, (uint16_t** const*, int32_t, int32_t))                  \
    X(32, PluginStopPose, Boolean, ())                                                    \
    X(33, PluginGetCCDTimeEnd, void, (uint16_t*, uint16_t*, uint16_t*, uint16_t*))        \
    X(34, PluginGetCCDTimeBegin, void, (uint16_t*, uint16_t*, uint16_t*, uint16_t*))      \
    X(35, PluginGetCCDDateEnd, void, (uint16_t*, uint16_t*, uint16_t*))                   \
    X(36, PluginGetCCDDateBegin, void, (uint16_t*, uint16_t*, uint16_t*))                 \
    X(37, PluginSetHourServer, void, (TimeSourceRoutine))                                 \
    X(38, PluginStartPose, Boolean, ())                                                   \
    X(39, PluginClose, void, ())                                                          \
    X(40, PluginOpen, Boolean, ())                                                        \
    X(41, PluginIsConnectedAndOK, Boolean, ())                                            \
    X(42, PluginSetShutterCloseDelay, Boolean, (double))                                  \
    X(43, PluginSetReadingDelay, Boolean, (double))                                       \
    X(44, PluginSetEmptyingDelay, Boolean, (double))                                      \
    X(45, PluginSetPose, Boolean, (double))                                               \
    X(46, PluginSetBinning, Boolean, (int32_t))                                           \
    X(47, PluginSetWindow, Boolean, (int32_t, int32_t, int32_t, int32_t))                 \
    X(48, PluginSetPort, void, (uint32_t))
// clang-format on

// The host loads 48 exports: a row lost or added by an edit of the table stops the build here.
#define ORVANTELLE_COUNT_ROW(ordinal, name, result, args) +1
static_assert(0 ORVANTELLE_EXPORTS(ORVANTELLE_COUNT_ROW) == 48, "the exports' table must have the host's 48 rows");
#undef ORVANTELLE_COUNT_ROW
}   // namespace orvantelle
