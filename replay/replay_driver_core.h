#pragma once
// What the replay driver does with one command block, free of Windows: the recorded answer,
// the report of the first mismatch, and the test pattern that an accepted "StartReadoutCCD"
// writes for the frame of the last accepted "InitExposure" (a refused start asks for nothing,
// as with a real driver); and the driver that a log file makes. The Windows edge finds the log
// and owns the memory behind an image address.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "replay/log_file.h"
#include "replay/replay_script.h"
#include "replay/test_pattern.h"

namespace orvantelle {

struct PatternWrite {
    int32_t address = 0;   // as "ImageAddress = " carried it
    PatternFrame frame;
};

struct DriverAnswer {
    const RecordedReply* reply = nullptr;   // valid until the next command
    std::optional<std::string> report;      // the first mismatch, or why the log is unusable
    std::optional<PatternWrite> pattern;
};

class ReplayDriverCore {
public:
    explicit ReplayDriverCore(std::vector<RecordedExchange> exchanges) : script_(std::move(exchanges)) {}
    // A driver whose log could not be read: every command is refused and the reason reported once.
    explicit ReplayDriverCore(std::string unusableLog) : script_({}), unusable_(std::move(unusableLog)) {}

    // `command`: slot 1 (the name) and its parameters.
    DriverAnswer execute(std::span<const std::string_view> command);

    bool logUsable() const { return unusable_.empty(); }
    size_t answered() const { return script_.answered(); }
    size_t recorded() const { return script_.recorded(); }
    int32_t patternCount() const { return patternCount_; }
    PatternFrame lastPattern() const { return lastPattern_; }

private:
    ReplayScript script_;
    std::string unusable_;
    bool unusableReported_ = false;
    RecordedReply current_;
    std::optional<PatternFrame> acceptedFrame_;
    int32_t patternCount_ = 0;
    PatternFrame lastPattern_;
};

// The driver that the log at `path` makes: its exchanges, or one that refuses every command and
// says why the log cannot be used. A log that the memory left cannot hold is one of those: the
// driver is made once for the process, at the plug-in's first command, and a failure there
// would have every later command read the whole log again. `read` stands in for readLogFile in
// the tests.
std::unique_ptr<ReplayDriverCore> driverForLog(const std::string& path, const LogFileReader& read = readLogFile);
}   // namespace orvantelle
