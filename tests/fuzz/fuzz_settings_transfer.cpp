// The settings transfer from arbitrary INI texts and registry values: a medium that reads an
// INI text the way the profile functions do (sections and keys without regard to letter case,
// blanks around a value dropped, the first key of a name found), values past the read cap,
// a path that cannot be used, and mirror values of every kind with any text. Checked against a
// reference: every field as the key table and ParseInteger say, the address from the mirror only
// for an all-zero address and up to the first value that cannot be read or converted, the trace
// lines exactly as Debug stands when each is written, nothing written by a load, and a save
// followed by a load giving back the same record.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_keys.h"
#include "settings/settings_transfer.h"
#include "trace_capture.h"
#include "util/parse_integer.h"

namespace orvantelle {

namespace {
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "settings transfer: %s\n", what.c_str());
    std::abort();
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Section "Orvantelle" of an INI text: lower-case key to value, the first key of a name kept.
std::map<std::string, std::string> orvantelleSection(std::string_view ini)
{
    std::map<std::string, std::string> keys;
    bool inSection = false;
    while (!ini.empty()) {
        const size_t end = std::min(ini.find('\n'), ini.size());
        std::string_view line = ini.substr(0, end);
        ini.remove_prefix(std::min(end + 1, ini.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimBlanks(line);
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            inSection =
                lower(trimBlanks(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)))
                == "orvantelle";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos)
            continue;
        keys.emplace(lower(trimBlanks(line.substr(0, equals))), std::string(trimBlanks(line.substr(equals + 1))));
    }
    return keys;
}

class FuzzedMedium final : public SettingsMedium {
public:
    std::map<std::string, std::string> file;   // lower-case keys
    std::set<std::string> pastCap;             // keys whose value is longer than the cap
    std::map<std::string, MirrorValue> mirror;
    bool mirrorExists = true;
    const char* problem = nullptr;
    int writes = 0;
    int mirrorReads = 0;

    const char* pathProblem() const override { return problem; }
    std::optional<std::string> readFileKey(const char* key, const char* fallback) override
    {
        const auto it = file.find(lower(key));
        if (problem != nullptr || it == file.end())
            return fallback;
        if (pastCap.count(lower(key)) != 0)
            return std::nullopt;
        return it->second;
    }
    bool writeFileKey(const char* key, const char* value) override
    {
        ++writes;
        if (problem != nullptr)
            return false;
        file[lower(key)] = value;
        pastCap.erase(lower(key));
        return true;
    }
    bool flushFile() override { return problem == nullptr; }
    bool openMirrorForReading() override { return open_ = mirrorExists; }
    bool openMirrorForWriting() override
    {
        ++writes;
        mirrorExists = true;
        return open_ = true;
    }
    MirrorValue readMirrorValue(const char* name) override
    {
        if (!open_)
            fail("mirror read while not open");
        ++mirrorReads;
        const auto it = mirror.find(name);
        return it != mirror.end() ? it->second : MirrorValue{};
    }
    bool writeMirrorValue(const char* name, const char* text) override
    {
        ++writes;
        if (!open_)
            fail("mirror written while not open");
        mirror[name] = {MirrorValue::Kind::Text, text};
        return true;
    }
    void closeMirror() override { open_ = false; }

private:
    bool open_ = false;
};

struct Reference {
    PluginSettings settings;
    std::vector<std::string> lines;
};

Reference reference(const FuzzedMedium& m, bool debugBefore)
{
    Reference r;
    const std::string cap = std::to_string(kSettingsValueReadCap);
    if (m.problem != nullptr && debugBefore)
        r.lines.push_back(std::string("Settings file cannot be used (") + m.problem + "): every key takes its default");
    std::vector<std::string> capLines;
    for (const SettingKey& key : kSettingKeys) {
        std::string text = key.fallback;
        const auto it = m.file.find(lower(key.name));
        if (m.problem == nullptr && it != m.file.end()) {
            if (m.pastCap.count(lower(key.name)) != 0)
                capLines.push_back(std::string("Settings value ") + key.name + " is longer than " + cap
                                   + " characters: its default " + key.fallback + " is used");
            else
                text = it->second;
        }
        if (key.flag != nullptr)
            r.settings.*key.flag = text == "True" ? 1 : 0;
        else
            r.settings.*key.number = ParseInteger(text).value_or(*ParseInteger(key.fallback));
    }
    if (r.settings.Debug)
        r.lines.insert(r.lines.end(), capLines.begin(), capLines.end());
    PluginSettings& s = r.settings;
    if (s.IP1 != 0 || s.IP2 != 0 || s.IP3 != 0 || s.IP4 != 0 || !m.mirrorExists)
        return r;
    for (const MirrorValueName& value : kMirrorValues) {
        const auto it = m.mirror.find(value.name);
        const MirrorValue v = it != m.mirror.end() ? it->second : MirrorValue{};
        if (v.kind == MirrorValue::Kind::TooLong && s.Debug)
            r.lines.push_back(std::string("Registry value ") + value.name + " is longer than " + cap
                              + " characters: the address fallback ends");
        if (v.kind == MirrorValue::Kind::TooLong || v.kind == MirrorValue::Kind::Error)
            break;
        if (v.kind == MirrorValue::Kind::Missing || v.text.empty())
            continue;
        const std::optional<int32_t> n = ParseInteger(v.text);
        if (!n)
            break;
        s.*value.field = *n;
    }
    return r;
}

std::string show(const PluginSettings& s)
{
    char text[160];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d port %d debug %d invobtu %d speed %d", s.IP1, s.IP2, s.IP3, s.IP4,
                  s.Port, s.Debug, s.InvObtu, s.ReadSpeed);
    return text;
}

bool same(const PluginSettings& a, const PluginSettings& b) { return show(a) == show(b); }
}

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    FuzzedMedium medium;
    medium.problem = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? "a fuzzed path problem" : nullptr;
    medium.mirrorExists = in.ConsumeBool();
    for (const MirrorValueName& value : kMirrorValues) {
        const auto kind = static_cast<MirrorValue::Kind>(in.ConsumeIntegralInRange<int>(0, 3));
        medium.mirror[value.name] = {kind, kind == MirrorValue::Kind::Text ? in.ConsumeRandomLengthString(24) : ""};
    }
    for (const SettingKey& key : kSettingKeys)
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
            medium.pastCap.insert(lower(key.name));
    const bool debugBefore = in.ConsumeBool();
    medium.file = orvantelleSection(in.ConsumeRemainingBytesAsString());

    const Reference want = reference(medium, debugBefore);
    capturedTraceLines().clear();
    PluginSettings got{-9, -9, -9, -9, -9, 1, 1, -9};
    got.Debug = debugBefore;
    loadSettingsFrom(medium, got);
    if (!same(got, want.settings))
        fail("loaded " + show(got) + ", the reference gives " + show(want.settings));
    if (capturedTraceLines() != want.lines)
        fail(std::to_string(capturedTraceLines().size()) + " trace lines, the reference gives "
             + std::to_string(want.lines.size()));
    if (medium.writes != 0)
        fail("a load wrote to the file or the mirror");

    // What is saved comes back, whatever the file held before.
    if (medium.problem == nullptr) {
        if (!saveSettingsTo(medium, got))
            fail("a save to a writable medium reported failure");
        PluginSettings back{};
        loadSettingsFrom(medium, back);
        if (!same(back, got))
            fail("saved " + show(got) + ", loaded back " + show(back));
    }
    capturedTraceLines().clear();
    return 0;
}
