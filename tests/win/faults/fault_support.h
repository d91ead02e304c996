#pragma once
// What the fault programs share: the settings file beside the test program (the host) read and
// written byte for byte, and a watcher that notices (and closes) any message box the plug-in
// might show, so that a fault never hangs the run.
#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_clocks.h"
#include "host_folder.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"

namespace orvantelle {

namespace faults {

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A window's text without waiting on a thread that is not pumping (the main thread may be
// inside a call, or joining the watcher).
inline std::string windowText(HWND window)
{
    char text[1024] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 200,
                        &ignored);
    text[sizeof text - 1] = '\0';
    return text;
}

inline std::wstring windowTextWide(HWND window)
{
    wchar_t text[1024] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 200,
                        &ignored);
    text[std::size(text) - 1] = L'\0';
    return text;
}

// Watches the process's top-level windows from a thread of its own. A dialog-class window (a
// message box) is recorded with its text and closed, so that the call that showed it returns.
// The text is kept twice: as 8-bit text, and in wide characters, which keep the letters of a
// path outside the ANSI code page.
class MessageBoxWatcher {
public:
    MessageBoxWatcher() : thread_([this] { run(); }) {}
    ~MessageBoxWatcher()
    {
        stop_ = true;
        thread_.join();
    }
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    // The texts of the boxes seen since the last call.
    std::vector<std::string> takeSeen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(seen_, {});
    }

    // The message texts alone, in wide characters, of the boxes seen since the last call.
    std::vector<std::wstring> takeSeenWide()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(seenWide_, {});
    }

    // Windows whose caption is in `allowed` are left alone (a window the test drives itself).
    void allowCaption(const std::string& caption)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_.push_back(caption);
    }

private:
    void run()
    {
        while (!stop_) {
            EnumWindows(&MessageBoxWatcher::visit, reinterpret_cast<LPARAM>(this));
            Sleep(20);
        }
    }

    static BOOL CALLBACK visit(HWND window, LPARAM self)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        char className[64] = {};
        GetClassNameA(window, className, sizeof className);
        if (pid != GetCurrentProcessId() || std::string(className) != "#32770" || !IsWindowVisible(window))
            return TRUE;
        auto* watcher = reinterpret_cast<MessageBoxWatcher*>(self);
        const std::string caption = windowText(window);
        std::lock_guard<std::mutex> lock(watcher->mutex_);
        for (const std::string& a : watcher->allowed_)
            if (a == caption)
                return TRUE;
        // A box stays visible for a moment after it was told to close: count it once.
        for (HWND h : watcher->handled_)
            if (h == window)
                return TRUE;
        // The box's message is its static control's text. A dialog-class window with neither a
        // title nor a text is no message box (every box has both): the configuration window
        // passes through such a moment while it is made or taken down. Looked at again later.
        std::string text = caption;
        EnumChildWindows(window, &MessageBoxWatcher::appendStaticText, reinterpret_cast<LPARAM>(&text));
        if (text.empty())
            return TRUE;
        std::wstring wide;
        EnumChildWindows(window, &MessageBoxWatcher::appendStaticTextWide, reinterpret_cast<LPARAM>(&wide));
        watcher->handled_.push_back(window);
        watcher->seen_.push_back(text);
        watcher->seenWide_.push_back(wide);
        PostMessageA(window, WM_COMMAND, IDOK, 0);
        PostMessageA(window, WM_CLOSE, 0, 0);
        return TRUE;
    }

    static BOOL CALLBACK appendStaticText(HWND child, LPARAM out)
    {
        char cls[32] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (std::string(cls) == "Static") {
            const std::string t = windowText(child);
            if (!t.empty())
                *reinterpret_cast<std::string*>(out) += ": " + t;
        }
        return TRUE;
    }

    static BOOL CALLBACK appendStaticTextWide(HWND child, LPARAM out)
    {
        wchar_t cls[32] = {};
        GetClassNameW(child, cls, std::size(cls));
        if (std::wstring(cls) == L"Static")
            *reinterpret_cast<std::wstring*>(out) += windowTextWide(child);
        return TRUE;
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::vector<std::wstring> seenWide_;
    std::vector<std::string> allowed_;
    std::vector<HWND> handled_;
    std::thread thread_;
};

} // namespace faults
}   // namespace orvantelle
