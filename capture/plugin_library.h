/*
 * Binds a DLL's functions to typed pointers held by one object that owns the loaded module. A
 * single macro list names every export with its signature, and it is expanded twice: once to
 * declare the pointer members, once inside load to fill them, so the two cannot drift apart.
 * Loading is all or nothing, since one missing export releases the module again. The pointers may
 * be called only after load has returned true, and no longer once unload, another load or the
 * destructor has run.
 */
#pragma once
// How a host loads the plug-in: by path, every export resolved by name, each called through a
// pointer of the exact type the plug-in exports (cdecl; Boolean in AL; Double in ST(0)).
#include <windows.h>

#include <cstdint>
#include <string>

#include "windows_error_text.h"

using PluginBoolean = uint8_t;

// The host's time source: EAX, EDX, ECX, then four words pushed left to right, removed by the
// routine. Declared with the stack parameters reversed, regparm(3) + stdcall matches it.
using PluginTimeSource = void(__attribute__((regparm(3), stdcall))*)(
    uint16_t* year, uint16_t* month, uint16_t* day,
    uint16_t* millisecond, uint16_t* second, uint16_t* minute, uint16_t* hour);

// Each row is X(ordinal, name, result, arguments). The arguments keep their own parentheses so
// that a list with commas passes as one macro argument and can be pasted straight after the
// pointer's name. GetProcAddress returns an untyped address, so neither the compiler nor load can
// notice a row whose signature differs from the plug-in's: the call itself would then pass or read
// the wrong values. The ordinal is not used by either expansion below; lookup goes by name alone.
#define ORVANTELLE_EXPORTS(X)                                                             \
    X(1, PluginShowCfgWindow, PluginBoolean, ())                                          \
    X(2, PluginHasCfgWindow, PluginBoolean, ())                                           \
    X(3, PluginIs16Bits, PluginBoolean, ())                                               \
    X(4, PluginIsNotUsedUnderNT, void, ())                                                \
    X(5, PluginIsUsedUnderNT, void, ())                                                   \
    X(6, PluginHasAShutter, PluginBoolean, ())                                            \
    X(7, PluginNeedCloseShutterDelay, PluginBoolean, ())                                  \
    X(8, PluginNeedReadingDelay, PluginBoolean, ())                                       \
    X(9, PluginNeedEmptyingDelay, PluginBoolean, ())                                      \
    X(10, PluginGetDelayToSwitchOnAmpli, double, ())                                      \
    X(11, PluginGetDelayToSwitchOffAmpli, double, ())                                     \
    X(12, PluginCanCutAmpli, PluginBoolean, ())                                           \
    X(13, PluginHasTemperature, PluginBoolean, ())                                        \
    X(14, PluginIsAValidBinning, PluginBoolean, (uint32_t))                               \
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
    X(31, PluginReadCCD, PluginBoolean, (uint16_t** const*, int32_t, int32_t))            \
    X(32, PluginStopPose, PluginBoolean, ())                                              \
    X(33, PluginGetCCDTimeEnd, void, (uint16_t*, uint16_t*, uint16_t*, uint16_t*))        \
    X(34, PluginGetCCDTimeBegin, void, (uint16_t*, uint16_t*, uint16_t*, uint16_t*))      \
    X(35, PluginGetCCDDateEnd, void, (uint16_t*, uint16_t*, uint16_t*))                   \
    X(36, PluginGetCCDDateBegin, void, (uint16_t*, uint16_t*, uint16_t*))                 \
    X(37, PluginSetHourServer, void, (PluginTimeSource))                                  \
    X(38, PluginStartPose, PluginBoolean, ())                                             \
    X(39, PluginClose, void, ())                                                          \
    X(40, PluginOpen, PluginBoolean, ())                                                  \
    X(41, PluginIsConnectedAndOK, PluginBoolean, ())                                      \
    X(42, PluginSetShutterCloseDelay, PluginBoolean, (double))                            \
    X(43, PluginSetReadingDelay, PluginBoolean, (double))                                 \
    X(44, PluginSetEmptyingDelay, PluginBoolean, (double))                                \
    X(45, PluginSetPose, PluginBoolean, (double))                                         \
    X(46, PluginSetBinning, PluginBoolean, (int32_t))                                     \
    X(47, PluginSetWindow, PluginBoolean, (int32_t, int32_t, int32_t, int32_t))           \
    X(48, PluginSetPort, void, (uint32_t))

class PluginLibrary {
public:
// The row for PluginSetBinning, for example, becomes a public member PluginBoolean(__cdecl*
// PluginSetBinning)(int32_t), null until load fills it. Callers then write
// library.PluginSetBinning(2) as if it were a method.
#define ORVANTELLE_MEMBER(ordinal, name, result, args) result(__cdecl* name) args = nullptr;
    ORVANTELLE_EXPORTS(ORVANTELLE_MEMBER)
#undef ORVANTELLE_MEMBER

    PluginLibrary() = default;
    // A copy would hold the same module handle, and its destructor would release a second time
    // what was loaded once.
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary() { unload(); }

    // Loads the library by path and resolves all 48 exports. On failure, error() says why.
    bool load(const std::string& path)
    {
        // Releases the module of an earlier load first, so its reference is not lost when module_
        // is overwritten. A failed reload therefore leaves nothing loaded, not the previous
        // library.
        unload();
        module_ = LoadLibraryA(path.c_str());
        if (module_ == nullptr) {
            error_ = "cannot load " + path + ": " + windowsErrorText(GetLastError());
            return false;
        }
// #name turns the row's name into the string looked up, so the member and the export must be
// spelled alike. The return leaves load itself, at the first name not found: with both PluginOpen
// and PluginGetName missing, the error names PluginGetName, whose row comes first. Pointers filled
// before that point belong to a module already released, so none may be called after a false
// return.
#define ORVANTELLE_RESOLVE(ordinal, name, result, args)                                     \
        name = reinterpret_cast<result(__cdecl*) args>(                                     \
            reinterpret_cast<void*>(GetProcAddress(module_, #name)));                       \
        if (name == nullptr) {                                                              \
            error_ = std::string("the plug-in has no export ") + #name;                     \
            unload();                                                                       \
            return false;                                                                   \
        }
        ORVANTELLE_EXPORTS(ORVANTELLE_RESOLVE)
#undef ORVANTELLE_RESOLVE
        return true;
    }

    // Does nothing when no module is held, so it can be called repeatedly, and load and the
    // destructor call it unconditionally. It calls no export, PluginClose included: a caller that
    // needs one must call it before this.
    void unload()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
        module_ = nullptr;
    }

    // Null while nothing is loaded. The handle stays owned by this object, so callers must not
    // free it.
    HMODULE module() const { return module_; }
    // Meaningful only after load has returned false: a later success does not clear the text.
    const std::string& error() const { return error_; }

private:
    // Non-null exactly while this object holds a reference that unload must give back.
    HMODULE module_ = nullptr;
    std::string error_;
};
