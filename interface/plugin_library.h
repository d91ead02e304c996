#pragma once
// How a host loads the plug-in: by path, every export resolved by name, each called through a
// pointer of the exact type the plug-in exports (cdecl; Boolean in AL; Double in ST(0)).
#include <windows.h>

#include <string>

#include "common/unique_handle.h"
#include "common/windows_error_text.h"
#include "interface/plugin_exports.h"

namespace orvantelle {

class PluginLibrary {
public:
#define ORVANTELLE_MEMBER(ordinal, name, result, args) result(ORV_CDECL* name) args = nullptr;
    ORVANTELLE_EXPORTS(ORVANTELLE_MEMBER)
#undef ORVANTELLE_MEMBER

    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library by path and resolves all 48 exports. On failure, error() says why.
    bool load(const std::string& path)
    {
        unload();
        module_.reset(LoadLibraryA(path.c_str()));
        if (!module_) {
            error_ = "cannot load " + path + ": " + windowsErrorText(GetLastError());
            return false;
        }
#define ORVANTELLE_RESOLVE(ordinal, name, result, args)                                                              \
    name = reinterpret_cast<result(ORV_CDECL*) args>(reinterpret_cast<void*>(GetProcAddress(module_.get(), #name))); \
    if (name == nullptr) {                                                                                           \
        error_ = std::string("the plug-in has no export ") + #name;                                                  \
        unload();                                                                                                    \
        return false;                                                                                                \
    }
        ORVANTELLE_EXPORTS(ORVANTELLE_RESOLVE)
#undef ORVANTELLE_RESOLVE
        return true;
    }

    void unload() { module_.reset(); }

    HMODULE module() const { return module_.get(); }
    const std::string& error() const { return error_; }

private:
    UniqueModule module_;
    std::string error_;
};
}   // namespace orvantelle
