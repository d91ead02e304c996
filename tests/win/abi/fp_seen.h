#pragma once
// The floating-point settings a strict host and the plug-in run with, as the tests read them
// back, and a block that runs with the host's: shared by the tests of the guards themselves and
// by those of the DLL's exports.
#include <cstdint>
#include <ostream>

#include "abi_call.h"

namespace orvantelle {

constexpr HostFp kStrictHost{0x1332, 0x1900, "x87 0x1332, MXCSR 0x1900"};
constexpr uint16_t kPluginCw = 0x037F;
constexpr uint32_t kPluginMxcsr = 0x1F80;

struct Seen {
    uint16_t cw;
    uint32_t mxcsr;
    bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Seen& s)
{
    return o << std::hex << std::showbase << "{x87 " << s.cw << ", MXCSR " << s.mxcsr << '}' << std::dec;
}

inline Seen now() { return {readControlWord(), readMxcsr()}; }

// Puts the host's settings in force for the length of a block of test code that does no
// floating-point arithmetic of its own, and gives the test's own back afterwards.
class AsHost {
public:
    explicit AsHost(const HostFp& host) : test_(now())
    {
        loadControlWord(host.controlWord);
        loadMxcsr(host.mxcsr);
    }
    ~AsHost()
    {
        loadControlWord(test_.cw);
        loadMxcsr(test_.mxcsr);
    }

private:
    Seen test_;
};

inline const Seen kStrictSeen{controlWordAsReadBack(kStrictHost.controlWord), kStrictHost.mxcsr};
inline const Seen kPluginSeen{controlWordAsReadBack(kPluginCw), kPluginMxcsr};
}   // namespace orvantelle
