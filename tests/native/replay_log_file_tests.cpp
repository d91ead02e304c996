// A trace log from its file: the bound on its size, told before a byte is held; the replay
// driver that a log makes, including one that is unreadable, too large for the bound or for the
// memory left, or no trace. Files on the disk, the large ones sparse: nothing here allocates the
// size it tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "replay/log_file.h"
#include "replay/replay_driver_core.h"

namespace orvantelle {

namespace {

class ReplayLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Other worktrees run these tests at the same time: a folder of this run's own.
        folder_ =
            std::filesystem::temp_directory_path() / ("orvantelle_log_file_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string write(const char* name, const std::string& bytes) const
    {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // A file of `size` bytes whose disk blocks are never written.
    std::string sparse(const char* name, long long size) const
    {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
        return path.string();
    }

    std::string missing() const { return (folder_ / "none.log").string(); }

    std::filesystem::path folder_;
};

const std::string kLog = "21:14:05 CCD_Driver Loaded\r\n"
                         "21:14:05 Send GetDriverCCD_DLLinfos\r\n"
                         "21:14:05 Number of Param Out = 1\r\n"
                         "21:14:05 ParamOut0 = SUCCES\r\n";

std::string describe(const std::variant<std::string, LogFileRefusal>& read)
{
    if (const LogFileRefusal* refusal = std::get_if<LogFileRefusal>(&read))
        return *refusal == LogFileRefusal::TooLarge ? "too large" : "unreadable";
    return "\"" + std::get<std::string>(read) + "\"";
}

}   // namespace

TEST_F(ReplayLogFile, RefusesAFileAboveTheBoundBeforeHoldingIt)
{
    struct Case {
        const char* name;
        std::string path;
        long long maxBytes;
        std::variant<std::string, LogFileRefusal> want;
    };
    const Case cases[] = {
        {"a log at the bound", write("at.log", "0123456789"), 10, std::string("0123456789")},
        {"a log one byte above it", write("above.log", "0123456789"), 9, LogFileRefusal::TooLarge},
        {"an empty log", write("empty.log", ""), 10, std::string()},
        {"no file", missing(), 10, LogFileRefusal::Unreadable},
        // Reading it would take the bound's worth of memory: refused from its size alone.
        {"one byte above the bound", sparse("huge.log", kMaxLogBytes + 1), kMaxLogBytes, LogFileRefusal::TooLarge},
        {"far above it", sparse("huger.log", 3LL << 30), kMaxLogBytes, LogFileRefusal::TooLarge},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(readLogFileUpTo(c.path, c.maxBytes)), describe(c.want)) << c.name;
}

// Whatever is wrong with the log, the driver is made: it answers every command "FAILED" and
// says why once, and is never left unmade for a later command to read the log again.
TEST_F(ReplayLogFile, TheDriverOfALogItCannotUseRefusesEveryCommandAndSaysWhy)
{
    const auto outOfMemory = [](const std::string&) -> std::variant<std::string, LogFileRefusal> {
        throw std::bad_alloc();
    };
    struct Case {
        const char* name;
        std::string path;
        LogFileReader read;
        std::string report;   // before "; every command is answered FAILED"
    };
    const std::string huge = sparse("huge.log", kMaxLogBytes + 1);
    const std::string notTrace = write("notes.txt", "a note\r\n");
    const std::string log = write("night.log", kLog);
    const Case cases[] = {
        {"no file", missing(), readLogFile, "cannot read the log " + missing()},
        {"above the bound", huge, readLogFile,
         huge + " is too large to replay: a trace log of more than 64 MiB is refused"},
        {"no trace", notTrace, readLogFile, notTrace + " is not a trace log"},
        {"no memory for the bytes", log, outOfMemory, log + " is too large to replay: the memory left cannot hold it"},
    };
    const std::vector<std::string_view> command = {"GetDriverCCD_DLLinfos"};
    for (const Case& c : cases) {
        const std::unique_ptr<ReplayDriverCore> driver = driverForLog(c.path, c.read);
        ASSERT_TRUE(driver) << c.name;
        EXPECT_FALSE(driver->logUsable()) << c.name;
        const DriverAnswer first = driver->execute(command);
        EXPECT_EQ(first.reply->texts, std::vector<std::string>{"FAILED"}) << c.name;
        EXPECT_EQ(first.report, c.report + "; every command is answered FAILED") << c.name;
        EXPECT_EQ(driver->execute(command).reply->texts, std::vector<std::string>{"FAILED"}) << c.name;
    }

    const std::unique_ptr<ReplayDriverCore> usable = driverForLog(log);
    EXPECT_TRUE(usable->logUsable());
    EXPECT_EQ(usable->recorded(), 1u);
    EXPECT_EQ(usable->execute(command).reply->texts, std::vector<std::string>{"SUCCES"});
}
}   // namespace orvantelle
