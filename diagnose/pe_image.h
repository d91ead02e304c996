#pragma once
// What a DLL's file says of itself before anything loads it: the processor it is built for,
// whether it is a DLL, and the names it exports. Read from the bytes alone, so that a driver is
// judged without running its code (loading a DLL runs its start-up). No Windows header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvantelle::diagnose {

inline constexpr uint16_t kMachineX86 = 0x014c;
inline constexpr uint16_t kMachineX64 = 0x8664;
inline constexpr uint16_t kMachineArm64 = 0xaa64;

struct PeFacts {
    enum class Reading {
        Read,      // the headers and the export table were read
        NotPe,     // no "MZ" and "PE" headers: not a Windows program or library at all
        Damaged,   // headers that point outside the file or make no sense
    };
    Reading reading = Reading::NotPe;
    std::string damage;   // for Damaged: what does not hold
    uint16_t machine = 0;
    bool wide = false;   // a PE32+ image: 64-bit
    bool dll = false;
    std::vector<std::string> exports;   // the exported names, in the table's order
};

// `bytes` may be the file's beginning only: an export table past its end reads as damage.
PeFacts readPeFacts(std::string_view bytes);

// "x86 (32-bit)", "x64 (64-bit)", "ARM64", or the machine number in hexadecimal.
std::string machineName(uint16_t machine);

// How the file offers the one entry the plug-in resolves by its exact name.
struct EntryOffer {
    bool exact = false;     // exported under exactly that name
    std::string nearName;   // else a name the plug-in would not find that is meant for it
};
EntryOffer entryOffer(const PeFacts& pe, std::string_view entryName);
}   // namespace orvantelle::diagnose
