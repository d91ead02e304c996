// The settings store's logic over a medium that records every call: which keys are read with
// which defaults, how texts become values, when the registry mirror is consulted, and what is
// written in which order.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_keys.h"
#include "settings/settings_transfer.h"
#include "trace_capture.h"

namespace orvantelle {

namespace {

using Events = std::vector<std::string>;

// Stands in for both stores with two maps and a call log. The switches are set by a test before
// the load or save and change what one kind of call answers. A call is logged before its outcome
// is decided, so failed attempts appear in `events` too and a test can check that a step was
// tried.
class FakeMedium final : public SettingsMedium {
public:
    std::map<std::string, std::string> file;        // section "Orvantelle"
    std::map<std::string, MirrorValue> mirror;      // values of the mirror key
    bool mirrorExists = true;
    bool fileWritable = true;
    bool flushWorks = true;
    // Separate from mirrorExists because the two opens answer by different rules: opening to read
    // needs an existing key, opening to write makes one when this is true.
    bool mirrorCreatable = true;
    // An empty optional equals no name, so without a setting here no mirror write fails.
    std::optional<std::string> mirrorWriteFailsAt;  // the value name whose write fails
    const char* pathProblemText = nullptr;
    Events events;

    std::optional<std::string> readFileKey(const char* key, const char* fallback) override
    {
        // The fallback is logged beside the key, so one comparison of `events` proves the key
        // order and the defaults together.
        events.push_back(std::string("read ") + key + " (" + fallback + ")");
        auto it = file.find(key);
        // An absent key and a value that is too long must stay distinct: the first gives the
        // fallback text, the second gives no text, from which the load makes a default and a trace
        // line.
        if (it == file.end())
            return fallback;
        // As the platform reads it: a value past the cap does not come back at all.
        if (it->second.size() > kSettingsValueReadCap)
            return std::nullopt;
        // An empty stored text comes back as it is, not as the fallback. The case Port=""
        // therefore reaches the number parser, and its 192 comes from the refusal there.
        return it->second;
    }
    const char* pathProblem() const override { return pathProblemText; }
    bool writeFileKey(const char* key, const char* value) override
    {
        // Logged before fileWritable is looked at: the failure test counts eight attempts even
        // when none of them is stored.
        events.push_back(std::string("write ") + key + "=" + value);
        if (fileWritable)
            file[key] = value;
        // On false the map keeps its former contents, as a store that refuses writes would.
        return fileWritable;
    }
    bool flushFile() override
    {
        events.push_back("flush");
        return flushWorks;
    }
    bool openMirrorForReading() override
    {
        events.push_back("open mirror to read");
        // Assigns and returns in one step, so a failed open also clears open_ and any read after
        // it trips the check in readMirrorValue.
        return open_ = mirrorExists;
    }
    bool openMirrorForWriting() override
    {
        events.push_back("open mirror to write");
        // Creating the key leaves the values in `mirror` alone, and a later open for reading on
        // the same medium then succeeds.
        if (mirrorCreatable)
            mirrorExists = true;
        return open_ = mirrorCreatable;
    }
    MirrorValue readMirrorValue(const char* name) override
    {
        events.push_back(std::string("read mirror ") + name);
        // A wrong order of calls fails the test here, at the read itself, even when the values
        // read would have come out right.
        EXPECT_TRUE(open_) << "mirror read while not open";
        auto it = mirror.find(name);
        // A missing name gives a default MirrorValue. The case "missing values read as empty"
        // relies on the load passing over it: with IP2 alone stored, all four names are still
        // read.
        return it != mirror.end() ? it->second : MirrorValue{};
    }
    bool writeMirrorValue(const char* name, const char* text) override
    {
        events.push_back(std::string("write mirror ") + name + "=" + text);
        EXPECT_TRUE(open_) << "mirror written while not open";
        // Compares the text of the name, not the pointer. The event is already logged, but the
        // value is not stored, so `mirror` holds just the writes that succeeded.
        if (mirrorWriteFailsAt == name)
            return false;
        mirror[name] = {MirrorValue::Kind::Text, text};
        return true;
    }
    void closeMirror() override
    {
        // Logged whether or not the key is open, so a close after a failed open would show up in
        // the event lists.
        events.push_back("close mirror");
        open_ = false;
    }

    // True between a successful open and the close. Reading and writing share it, since the fake
    // does not tell the two kinds of open apart.
    bool open_ = false;
};

MirrorValue text(const char* t) { return {MirrorValue::Kind::Text, t}; }
// Its text is empty like that of a value to be skipped, so the kind alone must end the fallback:
// an empty Text lets the walk go on, this one stops it.
const MirrorValue kError{MirrorValue::Kind::Error, {}};

// A record that no load leaves untouched by accident.
constexpr PluginSettings kNoise{-9, -9, -9, -9, -9, 1, 1, -9};

// Turns a record into one line so that a failed comparison prints readable fields. The tests
// compare records through this text alone, so a field left out here would go unchecked in them.
std::string show(const PluginSettings& s)
{
    return std::to_string(s.IP1) + "." + std::to_string(s.IP2) + "." + std::to_string(s.IP3) + "."
        + std::to_string(s.IP4) + " port " + std::to_string(s.Port) + " debug " + std::to_string(s.Debug)
        + " invobtu " + std::to_string(s.InvObtu) + " speed " + std::to_string(s.ReadSpeed);
}

// Starts from kNoise, so a field that the load forgot would still show -9, or 1 for the two
// switches, instead of its default.
TEST(SettingsLoad, NothingStoredGivesTheKeyTableDefaults)
{
    FakeMedium medium;
    // The all-zero address makes the load try the mirror, and the failed open ends that at once.
    // That is why the list below has the open as its last event, with no read and no close after
    // it.
    medium.mirrorExists = false;
    PluginSettings s = kNoise;
    loadSettingsFrom(medium, s);
    EXPECT_EQ(show(s), show(PluginSettings{0, 0, 0, 0, 192, 0, 0, 4}));
    const Events want = {
        "read IP1 (0)",        "read IP2 (0)",         "read IP3 (0)",        "read IP4 (0)",
        "read Port (192)",     "read Debug (False)",   "read InvObtu (False)", "read ReadSpeed (4)",
        "flush",               "open mirror to read",
    };
    // Compares the whole list in order, so an extra call fails the test as surely as a missing
    // one.
    EXPECT_EQ(medium.events, want);
}

TEST(SettingsLoad, TextsOfTheFile)
{
    // One key is changed per case, and the expected value is that of the single field it feeds.
    struct Case {
        const char* key;
        const char* text;
        int32_t want;   // the field that the key feeds
    };
    // The switches accept the exact text "True" and take anything else as off, without a trace of
    // an error. Numbers go through ParseInteger, which takes "$10" and "0x0A" as hexadecimal, 16
    // and 10, and refuses 2147483648, one more than an int32_t can hold.
    const Case cases[] = {
        {"Debug", "True", 1},
        {"Debug", "true", 0},
        {"Debug", "TRUE", 0},
        {"Debug", "1", 0},
        {"Debug", "", 0},
        {"Debug", "Truee", 0},
        {"InvObtu", "True", 1},
        {"InvObtu", "False", 0},
        {"InvObtu", "yes", 0},
        {"Port", "5000", 5000},
        {"Port", "-1", -1},
        {"Port", "$10", 16},
        {"ReadSpeed", "500", 500},          // limited only by the configuration window
        {"ReadSpeed", "-3", -3},
        {"IP3", "7", 7},
        {"IP1", "0x0A", 10},
        {"IP2", "256", 256},                // no range check on address numbers
        // refused by ParseInteger: the key's own default
        {"Port", "", 192},
        {"Port", "abc", 192},
        {"Port", "12 34", 192},
        {"Port", "2147483648", 192},
        {"ReadSpeed", "fast", 4},
        {"ReadSpeed", "4.5", 4},
        {"IP4", "x", 0},
    };
    for (const Case& c : cases) {
        FakeMedium medium;
        medium.mirrorExists = false;
        // A non-zero address keeps the registry fallback out of these cases. It stays non-zero
        // when a case spoils one part: IP4="x" still leaves 1.2.3.0.
        medium.file = {{"IP1", "1"}, {"IP2", "2"}, {"IP3", "3"}, {"IP4", "4"}};
        medium.file[c.key] = c.text;
        PluginSettings s = kNoise;
        loadSettingsFrom(medium, s);
        const std::string key = c.key;
        // Picks the field by the key's name. The last arm takes whatever is not named before it,
        // so a case with a new key needs an arm of its own or it would be checked against IP4.
        const int32_t got = key == "Debug"   ? s.Debug
            : key == "InvObtu"                ? s.InvObtu
            : key == "Port"                   ? s.Port
            : key == "ReadSpeed"              ? s.ReadSpeed
            : key == "IP1"                    ? s.IP1
            : key == "IP2"                    ? s.IP2
            : key == "IP3"                    ? s.IP3
                                              : s.IP4;
        EXPECT_EQ(got, c.want) << c.key << "=" << c.text;
    }
}

// The mirror is consulted when the file gives the address 0.0.0.0. Its values are taken in the
// order IP1 to IP4 until one cannot be used; the parts taken before that are kept and the rest
// stay 0.
TEST(SettingsLoad, RegistryFallback)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> file;
        std::map<std::string, MirrorValue> mirror;
        bool mirrorExists;
        PluginSettings want;
        // Shows where the walk stopped, which the address alone cannot: a part of 0 may have been
        // skipped, read as 0 or never reached.
        int mirrorReads;   // values read before the fallback ended
    };
    const Case cases[] = {
        {"address from the mirror", {}, {{"IP1", text("10")}, {"IP2", text("1")}, {"IP3", text("2")}, {"IP4", text("3")}},
         true, {10, 1, 2, 3, 192, 0, 0, 4}, 4},
        {"empty value skipped, bad text ends it", {},
         {{"IP1", text("10")}, {"IP2", text("")}, {"IP3", text("x")}, {"IP4", text("4")}}, true,
         {10, 0, 0, 0, 192, 0, 0, 4}, 3},
        {"a value of another type ends it at once", {}, {{"IP1", kError}, {"IP2", text("1")}}, true,
         {0, 0, 0, 0, 192, 0, 0, 4}, 1},
        {"an unreadable value after good ones", {}, {{"IP1", text("10")}, {"IP2", text("20")}, {"IP3", kError}, {"IP4", text("4")}},
         true, {10, 20, 0, 0, 192, 0, 0, 4}, 3},
        {"missing values read as empty", {}, {{"IP2", text("5")}}, true, {0, 5, 0, 0, 192, 0, 0, 4}, 4},
        {"leading blanks pass, trailing ones end it", {}, {{"IP1", text(" 12")}, {"IP2", text("13 ")}, {"IP3", text("3")}},
         true, {12, 0, 0, 0, 192, 0, 0, 4}, 2},
        {"a zero from the mirror is a value", {}, {{"IP1", text("0")}, {"IP2", text("0")}, {"IP3", text("0")}, {"IP4", text("9")}},
         true, {0, 0, 0, 9, 192, 0, 0, 4}, 4},
        {"no key", {}, {}, false, {0, 0, 0, 0, 192, 0, 0, 4}, 0},
        {"file address all zero written out", {{"IP1", "0"}, {"IP2", "0"}, {"IP3", "0"}, {"IP4", "0"}, {"Port", "77"}},
         {{"IP1", text("10")}, {"IP2", text("1")}, {"IP3", text("2")}, {"IP4", text("3")}}, true,
         {10, 1, 2, 3, 77, 0, 0, 4}, 4},
        // Only the address is mirrored: the other fields never come from the registry.
        {"other names ignored", {}, {{"Port", text("1")}, {"ReadSpeed", text("1")}, {"IP1", text("8")}}, true,
         {8, 0, 0, 0, 192, 0, 0, 4}, 4},
    };
    for (const Case& c : cases) {
        FakeMedium medium;
        medium.file = c.file;
        medium.mirror = c.mirror;
        medium.mirrorExists = c.mirrorExists;
        // The noise differs from 0 in all address parts, so zeros in the result were put there by
        // the load.
        PluginSettings s = kNoise;
        loadSettingsFrom(medium, s);
        EXPECT_EQ(show(s), show(c.want)) << c.what;

        int reads = 0;
        // rfind with position 0 tests for a prefix. The blank after "mirror" and the leading
        // "read" keep the open and close events out of the count.
        for (const std::string& e : medium.events)
            reads += e.rfind("read mirror ", 0) == 0;
        EXPECT_EQ(reads, c.mirrorReads) << c.what;
        // Also covers the walks that end early: whatever value stops the fallback, the key must be
        // closed last. Where the open failed there is nothing to close.
        if (c.mirrorExists) {
            EXPECT_EQ(medium.events.back(), "close mirror") << c.what << ": the key stays open";
        }
    }
}

// A value at the cap is read like any other; one character more and it is unreadable: the
// key's default, and a trace line once the file's own Debug switch is known.
TEST(SettingsLoad, ValuesAtTheReadCapAndPastIt)
{
    // The expected messages are built from the constant, so they follow a change of the cap.
    const std::string cap = std::to_string(kSettingsValueReadCap);
    // Pads with leading zeros up to the total length: length 6 and "5000" give "005000". The
    // number keeps its value while the text grows. The length must not be less than the number's
    // own, or the unsigned subtraction wraps.
    auto digitsEndingIn = [](size_t length, const std::string& number) {
        return std::string(length - number.size(), '0') + number;
    };
    struct Case {
        const char* what;
        std::map<std::string, std::string> file;
        PluginSettings want;
        std::vector<std::string> lines;
    };
    // Port and IP2 are read before Debug, yet their lines depend on it, so the load has to hold
    // them back until the switch is known. The lines then come in key order, not in the order in
    // which a case lists its keys.
    const Case cases[] = {
        {"Port at the cap",
         {{"IP1", "1"}, {"Port", digitsEndingIn(kSettingsValueReadCap, "5000")}, {"Debug", "True"}},
         {1, 0, 0, 0, 5000, 1, 0, 4},
         {}},
        {"Port one past the cap",
         {{"IP1", "1"}, {"Port", digitsEndingIn(kSettingsValueReadCap + 1, "5000")}, {"Debug", "True"}},
         {1, 0, 0, 0, 192, 1, 0, 4},
         {"Settings value Port is longer than " + cap + " characters: its default 192 is used"}},
        {"two keys past the cap, in key order",
         {{"IP1", "1"},
          {"ReadSpeed", std::string(kSettingsValueReadCap + 5, ' ')},
          {"IP2", digitsEndingIn(kSettingsValueReadCap + 1, "7")},
          {"Debug", "True"}},
         {1, 0, 0, 0, 192, 1, 0, 4},
         {"Settings value IP2 is longer than " + cap + " characters: its default 0 is used",
          "Settings value ReadSpeed is longer than " + cap + " characters: its default 4 is used"}},
        {"a switch past the cap is off",
         {{"IP1", "1"}, {"InvObtu", "True" + std::string(kSettingsValueReadCap, ' ')}},
         {1, 0, 0, 0, 192, 0, 0, 4},
         {}},
        {"Debug itself past the cap: off, so nothing is traced",
         {{"IP1", "1"},
          {"Port", digitsEndingIn(kSettingsValueReadCap + 1, "1")},
          {"Debug", "True" + std::string(kSettingsValueReadCap, ' ')}},
         {1, 0, 0, 0, 192, 0, 0, 4},
         {}},
    };
    for (const Case& c : cases) {
        FakeMedium medium;
        medium.mirrorExists = false;
        medium.file = c.file;
        // The captured lines are shared by the tests of this program, so they are emptied before
        // the load and again at the end of the test.
        capturedTraceLines().clear();
        PluginSettings s = kNoise;
        s.Debug = 0;   // the file's switch decides these lines, not the one before the load
        loadSettingsFrom(medium, s);
        EXPECT_EQ(show(s), show(c.want)) << c.what;
        // An exact match: a line too many fails as well, which matters for the two cases that
        // expect none.
        EXPECT_EQ(capturedTraceLines(), c.lines) << c.what;
    }
    capturedTraceLines().clear();
}

TEST(SettingsLoad, MirrorValuePastTheCapEndsTheFallback)
{
    FakeMedium medium;
    // TooLong ends the walk as an error does, but leaves a trace line. IP3 holds a good 3 that
    // must not be reached, so the address stays 10.0.0.0.
    medium.mirror = {{"IP1", text("10")}, {"IP2", {MirrorValue::Kind::TooLong, {}}}, {"IP3", text("3")}};
    medium.file = {{"Debug", "True"}};
    capturedTraceLines().clear();
    PluginSettings s = kNoise;
    loadSettingsFrom(medium, s);
    EXPECT_EQ(show(s), show(PluginSettings{10, 0, 0, 0, 192, 1, 0, 4}));
    EXPECT_EQ(
        capturedTraceLines(),
        (std::vector<std::string>{"Registry value IP2 is longer than 1048576 characters: the address fallback ends"}));
    capturedTraceLines().clear();
}

// A path that cannot be had is told with Debug as it stands when the load or save begins: a
// load then finds every key at its default, Debug included.
TEST(SettingsPathProblem, ToldWhenDebugIsOn)
{
    // Both halves of the loop body run with the switch off and on, since silence with Debug off is
    // as much a rule as the message with it on.
    for (const bool debug : {false, true}) {
        FakeMedium medium;
        medium.mirrorExists = false;
        medium.pathProblemText = "the host executable's path names no folder";
        capturedTraceLines().clear();
        PluginSettings s = kNoise;
        // Set in the record before the load: the file map is empty, so the load itself would turn
        // Debug off, too late to decide about this line.
        s.Debug = debug;
        loadSettingsFrom(medium, s);
        // Stays empty for debug off and then serves the save below as well; with debug on, it is
        // given a new text there.
        std::vector<std::string> want;
        if (debug)
            want = {"Settings file cannot be used (the host executable's path names no folder): every key takes its "
                    "default"};
        EXPECT_EQ(capturedTraceLines(), want) << "debug " << debug;

        capturedTraceLines().clear();
        // The fake still accepts the writes, so the trace line of the save comes from pathProblem
        // and not from a failed write.
        PluginSettings saved = kLoadTimeSettings;
        saved.Debug = debug;
        saveSettingsTo(medium, saved);
        if (debug)
            want = {
                "Settings file cannot be used (the host executable's path names no folder): nothing is saved to it"};
        EXPECT_EQ(capturedTraceLines(), want) << "debug " << debug;
    }
    capturedTraceLines().clear();
}

TEST(SettingsLoad, NonZeroAddressSkipsTheRegistry)
{
    FakeMedium medium;
    medium.file = {{"IP1", "0"}, {"IP2", "0"}, {"IP3", "7"}, {"IP4", "0"}};
    medium.mirror = {{"IP1", text("10")}, {"IP2", text("1")}, {"IP3", text("2")}, {"IP4", text("3")}};
    PluginSettings s = kNoise;
    loadSettingsFrom(medium, s);
    EXPECT_EQ(show(s), show(PluginSettings{0, 0, 7, 0, 192, 0, 0, 4}));
    // Looks for the word anywhere in the event, which covers opening, reading and closing at once.
    for (const std::string& e : medium.events)
        EXPECT_EQ(e.find("mirror"), std::string::npos) << e;
}

TEST(SettingsLoad, OnlyReads)
{
    FakeMedium medium;
    // With no address in the file the load goes through the fallback too, so the check covers its
    // longest path.
    medium.mirror = {{"IP1", text("10")}};
    PluginSettings s = kNoise;
    loadSettingsFrom(medium, s);
    for (const std::string& e : medium.events) {
        // A prefix test that catches writes to the file and to the mirror. The open for writing
        // begins with another word and needs the second check.
        EXPECT_NE(e.rfind("write", 0), 0u) << e;
        EXPECT_NE(e, "open mirror to write");
    }
}

TEST(SettingsSave, WritesTheFileThenTheMirror)
{
    FakeMedium medium;
    EXPECT_TRUE(saveSettingsTo(medium, kLoadTimeSettings));
    // The file is finished, flush included, before the mirror is opened, so a mirror that fails
    // cannot cost the file anything. The mirror receives the four address parts alone.
    const Events want = {
        "write IP1=192",         "write IP2=168",         "write IP3=0",           "write IP4=200",
        "write Port=192",        "write Debug=False",     "write InvObtu=False",   "write ReadSpeed=4",
        "flush",                 "open mirror to write",  "write mirror IP1=192",  "write mirror IP2=168",
        "write mirror IP3=0",    "write mirror IP4=200",  "close mirror",
    };
    EXPECT_EQ(medium.events, want);
}

TEST(SettingsSave, TextsOfValues)
{
    FakeMedium medium;
    // The ends of the int32_t range and the negative port show that a save writes numbers as they
    // are, without a range check.
    EXPECT_TRUE(saveSettingsTo(medium, PluginSettings{-1, INT32_MIN, INT32_MAX, 0, -192, 1, 1, 150}));
    const std::map<std::string, std::string> want = {
        {"IP1", "-1"},   {"IP2", "-2147483648"}, {"IP3", "2147483647"}, {"IP4", "0"},
        {"Port", "-192"}, {"Debug", "True"},     {"InvObtu", "True"},   {"ReadSpeed", "150"},
    };
    // Map equality also proves that no ninth key was written.
    EXPECT_EQ(medium.file, want);
    EXPECT_EQ(medium.mirror["IP2"].text, "-2147483648");
}

// The result speaks for the file's writes alone: a false flush and a failing mirror still give
// true.
TEST(SettingsSave, FailuresOfTheFileAndTheMirror)
{
    struct Case {
        const char* what;
        bool fileWritable, flushWorks, mirrorCreatable;
        std::optional<std::string> mirrorWriteFailsAt;
        bool result;
        // The names that end up in the mirror, in order, up to the first failed write.
        std::vector<std::string> mirrorWritten;
    };
    const Case cases[] = {
        {"all well", true, true, true, {}, true, {"IP1", "IP2", "IP3", "IP4"}},
        {"file not writable: reported, mirror still written", false, true, true, {}, false, {"IP1", "IP2", "IP3", "IP4"}},
        // The profile functions answer false to every flush: it cannot be what decides.
        {"flush answers false", true, false, true, {}, true, {"IP1", "IP2", "IP3", "IP4"}},
        {"mirror cannot be created: file written all the same", true, true, false, {}, true, {}},
        {"a mirror write fails: the rest of the mirror is skipped", true, true, true, "IP2", true, {"IP1"}},
    };
    for (const Case& c : cases) {
        FakeMedium medium;
        // The key is absent at the start, so whether a mirror appears at all depends on
        // mirrorCreatable.
        medium.mirrorExists = false;
        medium.fileWritable = c.fileWritable;
        medium.flushWorks = c.flushWorks;
        medium.mirrorCreatable = c.mirrorCreatable;
        medium.mirrorWriteFailsAt = c.mirrorWriteFailsAt;
        EXPECT_EQ(saveSettingsTo(medium, PluginSettings{1, 2, 3, 4, 5, 0, 1, 6}), c.result) << c.what;
        std::vector<std::string> written;
        // A std::map is walked in name order, here IP1 to IP4, which is also the order in which
        // the save writes them. The two lists can therefore be compared directly.
        for (const auto& [name, value] : medium.mirror)
            written.push_back(name);
        EXPECT_EQ(written, c.mirrorWritten) << c.what;
        // Counts attempts on the file: events with the prefix "write " except those of the mirror.
        // All eight are expected even when the first is refused, so a failure must not cut the
        // save short.
        int keysTried = 0;
        for (const std::string& e : medium.events)
            keysTried += e.rfind("write ", 0) == 0 && e.rfind("write mirror", 0) != 0;
        EXPECT_EQ(keysTried, 8) << c.what << ": every key is tried";
        // A key that could be opened is closed even when a write in the middle failed.
        if (c.mirrorCreatable) {
            EXPECT_EQ(medium.events.back(), "close mirror") << c.what;
        }
    }
}

TEST(SettingsSave, ThenLoadGivesBackTheSameRecord)
{
    // Every address here has a non-zero part, so the load takes it from the file and the mirror
    // cannot hide a part that the file lost.
    const PluginSettings records[] = {
        kLoadTimeSettings,
        {10, 1, 2, 3, 5000, 1, 0, 150},
        {-1, 0, 0, 0, 0, 0, 1, 0},
        {INT32_MIN, INT32_MAX, 255, 256, 65535, 1, 1, 500},
    };
    for (const PluginSettings& r : records) {
        FakeMedium medium;
        ASSERT_TRUE(saveSettingsTo(medium, r));
        PluginSettings back = kNoise;
        loadSettingsFrom(medium, back);
        EXPECT_EQ(show(back), show(r));
    }
}

// The file name replaces everything after the last separator, whether that is a backslash, a slash
// or the colon of a bare drive. Without a separator the result is empty, which means that there is
// no path.
TEST(SettingsPath, BesideTheExecutable)
{
    struct Case {
        const wchar_t* executable;
        const wchar_t* want;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Host\\host.exe", L"C:\\Program Files\\Host\\PluginOrvantelle.ini"},
        {L"Z:\\work\\t.exe", L"Z:\\work\\PluginOrvantelle.ini"},
        {L"C:\\host.exe", L"C:\\PluginOrvantelle.ini"},
        {L"\\\\server\\share\\host.exe", L"\\\\server\\share\\PluginOrvantelle.ini"},
        {L"C:host.exe", L"C:PluginOrvantelle.ini"},
        {L"C:/dir/host.exe", L"C:/dir/PluginOrvantelle.ini"},
        // Folders named outside any 8-bit code page keep every letter.
        {L"C:\\\u041E\u0431\u0441\\host.exe", L"C:\\\u041E\u0431\u0441\\PluginOrvantelle.ini"},
        {L"D:\\\u5929\u6587\u53F0\\h.exe", L"D:\\\u5929\u6587\u53F0\\PluginOrvantelle.ini"},
        {L"host.exe", L""},   // never a bare name: the profile functions would use the Windows folder
        {L"", L""},
    };
    // The wide texts are compared inside EXPECT_TRUE, so a failure names the case by its index,
    // worked out from the position of `c` in the array.
    for (const Case& c : cases)
        EXPECT_TRUE(settingsPathBeside(c.executable) == c.want) << "case " << &c - cases;
}

} // namespace
}   // namespace orvantelle
