#pragma once
// The replay driver's own exports beside the driver entry, for the replay host (cdecl). Their
// presence is also how the host tells the replay driver from another CCD_Driver.dll.
#include <cstdint>

namespace orvantelle {

inline constexpr char kReplayDriverFile[] = "CCD_Driver.dll";
inline constexpr char kReplayConfigFile[] = "CCD_Driver.ini";   // beside the driver
inline constexpr char kReplayConfigSection[] = "Replay";
inline constexpr char kReplayConfigLogKey[] = "Log";   // the full path of the log

// Non-zero when the log was read; *answered of the *recorded exchanges were used so far.
using ReplayProgressFn = int32_t(__cdecl*)(int32_t* answered, int32_t* recorded);
// The number of test patterns written so far, and the frame of the last one.
using ReplayPatternCountFn = int32_t(__cdecl*)();
using ReplayPatternFrameFn = void(__cdecl*)(int32_t* width, int32_t* height);

inline constexpr char kReplayProgressName[] = "REPLAY_Progress";
inline constexpr char kReplayPatternCountName[] = "REPLAY_PatternCount";
inline constexpr char kReplayPatternFrameName[] = "REPLAY_PatternFrame";
}   // namespace orvantelle
