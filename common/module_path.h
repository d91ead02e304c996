#pragma once
// The path and the folder of a module of this process (of the program, for a null module). The
// buffer grows past MAX_PATH, as a path may. Wide where a folder may be named outside the ANSI
// code page: the ANSI form gives "?" for each such letter.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

namespace orvantelle {

namespace module_path_detail {
inline DWORD fileName(HMODULE module, char* buffer, DWORD size) { return GetModuleFileNameA(module, buffer, size); }
inline DWORD fileName(HMODULE module, wchar_t* buffer, DWORD size) { return GetModuleFileNameW(module, buffer, size); }
}

// Nothing when the path cannot be had.
template <typename Char = char>
std::optional<std::basic_string<Char>> modulePath(HMODULE module)
{
    constexpr size_t kLongestPath = 32768;   // the longest path Windows has, with its zero
    std::basic_string<Char> path(MAX_PATH, Char{});
    for (;;) {
        const DWORD n = module_path_detail::fileName(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::nullopt;
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= kLongestPath)
            return std::nullopt;
        path.resize(std::min(path.size() * 2, kLongestPath));   // cut short: again with more room
    }
}

// The folder of a module with its trailing separator; empty when the path cannot be had or
// names no folder.
inline std::string moduleFolder(HMODULE module)
{
    const std::optional<std::string> path = modulePath(module);
    if (!path)
        return {};
    const size_t separator = path->find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path->substr(0, separator + 1);
}

// The folder of the module that holds `address` (a function of the caller's own): a driver's
// own folder, wherever the host that loaded it lives. Empty when it cannot be had; never the
// program's folder in its place.
inline std::string folderOfModuleHolding(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module)
        || module == nullptr)
        return {};
    return moduleFolder(module);
}
}   // namespace orvantelle
