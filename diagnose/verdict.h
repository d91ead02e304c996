#pragma once
// The verdict: every problem the findings show, in the order of the table below (the gravest
// first), and the exit status they give. No Windows header.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "diagnose/connection_account.h"
#include "diagnose/findings.h"

namespace orvantelle::diagnose {

enum class Problem {
    ArchiveNotWritten,
    ConnectNotTried,
    PluginNotFound,
    NoDriver,
    DriverUnreadable,
    DriverNotPe,
    DriverDamaged,
    DriverNotDll,
    Driver64Bit,
    DriverOtherMachine,
    DriverLacksEntry,
    ConnectionRefused,
    HostFolderUnknown,
    HostFolderMissing,
    SettingsOnlyInVirtualStore,
    MirrorDisagrees,
    NoAddress,
    DebugOff,
};

// The exit statuses, each with what it stands for in the usage text. Where several problems
// are found, the status is the smallest of theirs: the one that stands first in the way.
inline constexpr int kStatusNothingWrong = 0;
inline constexpr int kStatusBadCommandLine = 2;
struct ExitStatusRow {
    int status;
    const char* meaning;
};
inline constexpr ExitStatusRow kExitStatuses[] = {
    {0, "nothing wrong found"},
    {2, "bad command line"},
    {3, "the tool could not do what was asked (the archive not written, the connection not tried)"},
    {4, "no plug-in found"},
    {5, "no CCD_Driver.dll where the plug-in searches"},
    {6, "the driver cannot serve (unreadable, not a DLL, 64-bit, no AskForExecuteCCDCommand)"},
    {7, "the connection refused at a step (--connect)"},
    {8,
     "a settings problem (the imaging program's folder unknown, settings only in the virtual store, "
     "registry and file disagree, no address)"},
    {9, "Debug off, so no trace"},
};

struct Trouble {
    Problem problem;
    std::vector<std::string> details;                 // what the problem's texts name, in their order
    std::optional<ConnectStep> step = std::nullopt;   // for a refused connection: where
};

// Each problem's exit status, in the order of Problem.
struct ProblemStatus {
    Problem problem;
    int status;
};
inline constexpr ProblemStatus kProblemStatuses[] = {
    {Problem::ArchiveNotWritten, 3},  {Problem::ConnectNotTried, 3},   {Problem::PluginNotFound, 4},
    {Problem::NoDriver, 5},           {Problem::DriverUnreadable, 6},  {Problem::DriverNotPe, 6},
    {Problem::DriverDamaged, 6},      {Problem::DriverNotDll, 6},      {Problem::Driver64Bit, 6},
    {Problem::DriverOtherMachine, 6}, {Problem::DriverLacksEntry, 6},  {Problem::ConnectionRefused, 7},
    {Problem::HostFolderUnknown, 8},  {Problem::HostFolderMissing, 8}, {Problem::SettingsOnlyInVirtualStore, 8},
    {Problem::MirrorDisagrees, 8},    {Problem::NoAddress, 8},         {Problem::DebugOff, 9},
};
constexpr bool problemStatusesInOrder()
{
    for (size_t i = 0; i < std::size(kProblemStatuses); ++i)
        if (static_cast<size_t>(kProblemStatuses[i].problem) != i)
            return false;
    return std::size(kProblemStatuses) == static_cast<size_t>(Problem::DebugOff) + 1;
}
static_assert(problemStatusesInOrder(), "one row per problem, in the order of Problem");

constexpr int statusOf(Problem problem) { return kProblemStatuses[static_cast<size_t>(problem)].status; }

std::vector<Trouble> judge(const Findings& findings);
int exitStatus(const std::vector<Trouble>& troubles);
}   // namespace orvantelle::diagnose
