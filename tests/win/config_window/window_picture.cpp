// window_picture CAPTION FILE: waits for the top-level window with this caption, writes the
// picture of it that the screen shows (title bar and frame included) to FILE as a PNG, then
// closes it with its close box, as a user who cancels. For the README's picture of the
// configuration window, taken from the capture host's own window in the capture prefix.
#include <windows.h>

#include <cstdio>
#include <string>

#include "png_capture.h"

namespace orvantelle {

namespace {
constexpr DWORD kAppearMs = 60000;   // the host may first connect the prefix to the display
constexpr DWORD kPollMs = 50;
constexpr DWORD kSettleMs = 500;   // for the window's first paint, frame and controls
}

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_picture CAPTION FILE\n");
        return 2;
    }
    const char* caption = argv[1];
    const std::string file = argv[2];
    HWND window = nullptr;
    for (DWORD start = GetTickCount(); GetTickCount() - start < kAppearMs; Sleep(kPollMs)) {
        window = FindWindowA(nullptr, caption);
        if (window != nullptr && IsWindowVisible(window))
            break;
        window = nullptr;
    }
    if (window == nullptr) {
        std::fprintf(stderr, "window_picture: no window \"%s\" within %lu s\n", caption, kAppearMs / 1000);
        return 1;
    }
    Sleep(kSettleMs);
    RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(kSettleMs);
    RECT area;
    GetWindowRect(window, &area);
    const bool written = writePng(captureScreen(area), file);
    PostMessageA(window, WM_CLOSE, 0, 0);
    if (!written) {
        std::fprintf(stderr, "window_picture: %s not written\n", file.c_str());
        return 1;
    }
    std::printf("window_picture: %s, %ld x %ld\n", file.c_str(), area.right - area.left, area.bottom - area.top);
    return 0;
}
