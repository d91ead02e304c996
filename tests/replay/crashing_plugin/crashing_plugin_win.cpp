// A stand-in for PluginOrvantelle.dll whose PluginOpen faults, as a plug-in with a fault would:
// the replay must say where the crash happened and end with its own status. Every other export
// answers nothing.
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "interface/plugin_exports.h"

namespace orvantelle {

namespace {
// Read at run time, so that the compiler cannot turn the write into a trap of its own.
volatile int32_t* volatile gNowhere = nullptr;

template <typename T>
T nothing()
{
    if constexpr (!std::is_void_v<T>)
        return T{};
}
}   // namespace

#define CRASHING_EXPORT(ordinal, name, result, args)          \
    extern "C" __declspec(dllexport) result __cdecl name args \
    {                                                         \
        if (std::string_view(#name) == "PluginOpen")          \
            *gNowhere = 0;                                    \
        return nothing<result>();                             \
    }
}   // namespace orvantelle
using namespace orvantelle;

ORVANTELLE_EXPORTS(CRASHING_EXPORT)

namespace orvantelle {
#undef CRASHING_EXPORT
}   // namespace orvantelle
