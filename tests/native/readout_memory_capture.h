#pragma once
// The native tests' stand-in for the platform's readout memory: counts what is live, remembers
// the last block handed out, and can be told to refuse.
#include <cstddef>
#include <cstdint>

namespace orvantelle {

struct ReadoutMemoryRecord {
    size_t live = 0;                 // blocks obtained and not yet released
    void* lastObtained = nullptr;
    size_t lastBytes = 0;
    bool refuse = false;             // the next requests fail as if memory had run out
    size_t mostBytes = SIZE_MAX;     // larger requests fail so too (the fuzzers keep frames small)
};

ReadoutMemoryRecord& readoutMemoryRecord();
}   // namespace orvantelle
