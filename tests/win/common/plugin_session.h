#pragma once
// What the test programs that open the plug-in against the scriptable driver share: the
// settings file beside the test program (the host) and the trace log in its current directory.
#include <windows.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "host_folder.h"

namespace orvantelle {

// Settings that PluginOpen will load. A non-zero address keeps the registry mirror (shared by
// every test program of the Wine prefix) out of the way.
struct TestSettings {
    const char* ip[4] = {"10", "1", "2", "3"};
    const char* port = "5000";
    const char* debug = "True";
    const char* invObtu = "False";
    const char* readSpeed = "7";
};

// The settings file of the host in `folder` (with its trailing separator), this program's by
// default; the file is written afresh, so that no key of an earlier test stays in it.
inline void writeSettings(const TestSettings& settings = {}, const std::string& folder = hostFolder())
{
    const std::string ini = folder + "PluginOrvantelle.ini";
    DeleteFileA(ini.c_str());
    const char* keys[] = {"IP1", "IP2", "IP3", "IP4", "Port", "Debug", "InvObtu", "ReadSpeed"};
    const char* values[] = {settings.ip[0], settings.ip[1], settings.ip[2], settings.ip[3],
                            settings.port, settings.debug, settings.invObtu, settings.readSpeed};
    for (size_t i = 0; i < std::size(keys); ++i)
        WritePrivateProfileStringA("Orvantelle", keys[i], values[i], ini.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
}

// The trace log's lines without their time stamps ("hh:mm:ss "). A line whose stamp is malformed
// is kept whole, so that a comparison shows it.
inline std::vector<std::string> traceLines()
{
    std::ifstream file("SpyOrvantelle.log", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(start, end - start);
        const bool stamped = line.size() >= 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ';
        lines.push_back(stamped ? line.substr(9) : "unstamped: " + line);
        start = end + 2;
    }
    return lines;
}

// Empties the trace log, as the plug-in does at load, so a test sees only its own lines.
inline void clearTraceLog() { std::ofstream("SpyOrvantelle.log", std::ios::binary | std::ios::trunc); }

inline std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}
}   // namespace orvantelle
