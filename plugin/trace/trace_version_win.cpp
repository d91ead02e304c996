#include <windows.h>

#include <optional>
#include <string>

#include "common/module_path.h"
#include "trace/trace_version.h"

namespace orvantelle {

namespace {
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
using WineGetVersionFunction = const char*(CDECL*)();

template <typename Function>
Function ntdllFunction(const char* name)
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");   // in every process, never unloaded
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// A character at a time, so that one the code page lacks is known as such (the whole text at
// once would only say that some character was). WC_NO_BEST_FIT_CHARS: no look-alike in its
// place. A code page of UTF-8 (a system set so) holds every character, and takes no default
// character to report.
std::optional<std::string> ansiBytes(char32_t codePoint)
{
    wchar_t units[2];
    int count = 1;
    if (codePoint >= 0x10000) {
        units[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<wchar_t>(codePoint);
    }
    char bytes[16];
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL defaulted = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, units, count, bytes, sizeof bytes,
                                      nullptr, utf8 ? nullptr : &defaulted);
    if (n <= 0 || defaulted)
        return std::nullopt;
    return std::string(bytes, static_cast<size_t>(n));
}

std::string traceText(const wchar_t* text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    const std::wstring_view wide(text);
    return traceTextFromWide(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()),
                             ansiBytes);
}

WindowsRelease runningWindows()
{
    WindowsRelease windows;
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion tells the truth whatever the host's manifest says; GetVersionEx only where
    // it cannot be had.
    const auto rtlGetVersion = ntdllFunction<RtlGetVersionFunction>("RtlGetVersion");
    bool known = rtlGetVersion != nullptr && rtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&info)) == 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!known)
        known = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != 0;
#pragma GCC diagnostic pop
    if (known) {
        windows.major = info.dwMajorVersion;
        windows.minor = info.dwMinorVersion;
        windows.build = info.dwBuildNumber;
        info.szCSDVersion[sizeof info.szCSDVersion / sizeof info.szCSDVersion[0] - 1] = L'\0';
        windows.servicePack = traceText(info.szCSDVersion);
    }
    // Wine answers as the Windows it is set to be; a support desk needs to know it is Wine.
    if (const auto wineGetVersion = ntdllFunction<WineGetVersionFunction>("wine_get_version")) {
        const char* wine = wineGetVersion();
        if (wine != nullptr)
            windows.wine = wine;
    }
    return windows;
}

}

HostFacts currentHostFacts()
{
    HostFacts facts;
    facts.windows = runningWindows();
    if (const std::optional<std::wstring> path = modulePath<wchar_t>(nullptr))
        facts.hostPath = traceText(path->c_str());
    return facts;
}
}   // namespace orvantelle
