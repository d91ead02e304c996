#pragma once
// Runs the user's --after-frame command for a frame whose files are in place, and waits for it.
#include <string>

namespace orvantelle {

struct AfterFrameCall {
    std::string command;          // the user's line, for the command interpreter
    std::string fits, png;        // the frame's paths as written (the ANSI code page); png may be empty
    std::string frameJson;        // the frame's JSON line, UTF-8
    std::string label;            // "frame 2/3 (light_002)", for the messages
    bool outputToError = false;   // with --json the command's output must not mix with the records
};

// Empty when the command ran and exited with 0; else what went wrong.
std::string runAfterFrame(const AfterFrameCall& call);
}   // namespace orvantelle
