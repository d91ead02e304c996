#pragma once
// The path and the folder of a module of this process (the program for a null module); empty
// when the path cannot be had. The buffer grows past MAX_PATH, as a path may.
#include <windows.h>

#include <string>

inline std::string modulePath(HMODULE module)
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);   // cut short: again with more room
    }
}

// With its trailing separator.
inline std::string moduleFolder(HMODULE module)
{
    const std::string path = modulePath(module);
    return path.substr(0, path.find_last_of("\\/") + 1);
}
