#pragma once
// Runs a user's command (--before-step, --before-frame, --after-frame) through the command
// interpreter and waits for it. Each command runs in a job object of its own that ends every
// process of the job when its handle closes: a command's whole process tree ends with the
// command, at an interrupt, and at the latest with the host.
#include <windows.h>

#include <string>
#include <vector>

#include "capture/hooks/hook_command.h"

namespace orvantelle {

struct HookCall {
    HookKind kind = HookKind::AfterFrame;
    std::string command;                          // the user's line, for the command interpreter
    std::vector<EnvironmentVariable> variables;   // what the command is told of the frame
    std::string label;                            // "frame 2/3 (light_002)", for the messages
    bool outputToError = false;                   // with --json the command's output must not mix with the records
};

struct HookResult {
    HookEnd end = HookEnd::Succeeded;
    std::string problem;   // empty when the command ran and exited with 0; else what went wrong
};

// Waits for the command, or until `cancel` (an event, null for none) is set: then every process
// of the command ends at once and the result says so. With `dispatchMessages`, the thread's
// messages are dispatched meanwhile, as the capture thread's waits do.
HookResult runHook(const HookCall& call, HANDLE cancel, bool dispatchMessages);

// Texts of the ANSI code page (the frames' paths, the header's texts) and UTF-8 (the JSON line),
// widened for the environment.
std::wstring widenAnsi(const std::string& text);
std::wstring widenUtf8(const std::string& text);
}   // namespace orvantelle
