#pragma once
// One recording program per driver: `record.exe FOLDER` records each of its golden sessions into
// FOLDER\<name>.log, every session in a fresh process of its own (`record.exe --session NAME FILE`)
// so that neither the plug-in nor the driver carries anything from one to the next.
#include "golden_sessions.h"

namespace orvantelle {

// What the driver of this program needs before a session starts (the scripted one its replies).
void prepareDriver(const GoldenSession& session);

int recorderMain(GoldenDriver driver, int argc, char** argv);
}   // namespace orvantelle
