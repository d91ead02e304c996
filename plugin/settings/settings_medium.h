#pragma once
// The settings file and the registry mirror as the store sees them: the few platform
// operations it needs, so that the order of reading and writing is plain logic, testable
// without Windows. Free of Windows headers.
#include <optional>
#include <string>

namespace orvantelle {

// A registry value as the fallback reads it.
struct MirrorValue {
    enum class Kind {
        Missing,   // no such value, or no key: reads as the empty text
        Text,      // a string or expandable-string value: its text up to the first zero byte
        Error,     // another type, or a failed read: ends the fallback
        TooLong,   // a text longer than kSettingsValueReadCap: ends the fallback too
    };
    Kind kind = Kind::Missing;
    std::string text;
};

class SettingsMedium {
public:
    virtual ~SettingsMedium() = default;

    // Why the settings file cannot be reached at all, or null when it can.
    virtual const char* pathProblem() const { return nullptr; }

    // Section "Orvantelle" of the settings file. A missing file, section or key gives `fallback`;
    // a value longer than kSettingsValueReadCap characters gives nothing.
    virtual std::optional<std::string> readFileKey(const char* key, const char* fallback) = 0;
    virtual bool writeFileKey(const char* key, const char* value) = 0;
    // Writes what is cached to disk and lets the file go.
    virtual bool flushFile() = 0;

    // The mirror key, open until closeMirror or the medium's end. For reading it is opened only
    // if it exists, with read rights; for writing it is created when needed, with the rights to
    // set values.
    virtual bool openMirrorForReading() = 0;
    virtual bool openMirrorForWriting() = 0;
    virtual MirrorValue readMirrorValue(const char* name) = 0;
    virtual bool writeMirrorValue(const char* name, const char* text) = 0;
    virtual void closeMirror() = 0;
};
}   // namespace orvantelle
