#pragma once
// The contract with the maker's driver library: its module and entry names, the block layout
// and the entry's calling convention. No Windows header here: the native build uses it too.
#include <cstdint>

namespace orvantelle {

#if defined(__i386__)
#define ORV_STDCALL __attribute__((stdcall))
#else
#define ORV_STDCALL
#endif

inline constexpr char kDriverModuleName[] = "CCD_Driver";
inline constexpr char kDriverEntryName[] = "AskForExecuteCCDCommand";

inline constexpr int kMaxBlockStrings = 100;    // slots 1..100 after the count
inline constexpr int kBlockTextSize = 1024;     // every plug-in-owned slot buffer

// Slot 0 is a signed count n, slots 1..n point at zero-terminated 8-bit texts. In the command
// block some slots point at constant texts: the driver only reads that block.
struct DriverBlock {
    int32_t count;
    char* text[kMaxBlockStrings];
};
#if defined(__i386__)
static_assert(sizeof(DriverBlock) == 101 * 4, "a block is 101 consecutive 32-bit slots");
#endif

// The driver's one entry; any result it leaves in EAX is ignored.
using DriverEntryFn = void(ORV_STDCALL*)(DriverBlock* command, DriverBlock* reply);
}   // namespace orvantelle
