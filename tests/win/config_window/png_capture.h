#pragma once
// A picture of a part of the screen, its pixels for checks and a PNG file for people.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvantelle {

struct ScreenPicture {
    RECT area = {};                 // in screen coordinates
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;   // 0x00RRGGBB, rows top to bottom

    // The colour at a point in screen coordinates (0xFFFFFFFF outside the picture).
    uint32_t at(POINT screen) const;
    // How many pixels of a screen rectangle satisfy a test.
    template <typename Test>
    int count(const RECT& screen, Test test) const
    {
        int n = 0;
        for (int y = screen.top; y < screen.bottom; ++y)
            for (int x = screen.left; x < screen.right; ++x) {
                const uint32_t c = at({x, y});
                if (c != 0xFFFFFFFFu && test(c))
                    ++n;
            }
        return n;
    }
};

// What the screen shows in an area, as the X server has it.
ScreenPicture captureScreen(const RECT& area);

// Writes the picture as an 8-bit RGB PNG; false when the file cannot be written.
bool writePng(const ScreenPicture& picture, const std::string& path);

// A system colour as 0x00RRGGBB.
uint32_t systemColour(int index);
}   // namespace orvantelle
