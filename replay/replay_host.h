#pragma once
// One replay: read the log, run its conversations through the plug-in with the replay driver
// beside this program, compare the new trace with the log.
#include <ostream>

#include "replay/replay_options.h"

namespace orvantelle {

ReplayStatus runReplay(const ReplayOptions& options, std::ostream& out, std::ostream& err);
}   // namespace orvantelle
