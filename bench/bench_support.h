#pragma once
// What the benchmark programs share: a fine clock, medians, the settings file beside the
// program, the host's clock (the test programs' own) and image, and a line format for the
// figures.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/win/common/host_clocks.h"
#include "tests/win/common/host_folder.h"
#include "tests/win/common/plugin_session.h"

namespace orvantelle {

namespace bench {

inline double nowMs()
{
    static const double msPerTick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1000.0 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * msPerTick;
}

// User plus kernel time of this process, in milliseconds.
inline double processCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& f) {
        return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

// The smallest step in which processCpuMs advances (the platform's accounting tick), found by
// spinning until it has moved twice.
inline double cpuClockStepMs()
{
    double a = processCpuMs(), b = a;
    while (b == a)
        b = processCpuMs();
    double c = b;
    while (c == b)
        c = processCpuMs();
    return c - b;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

inline double maximum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// The least, the median and the greatest of a set of timings (all 0 for none).
struct Spread {
    double min, median, max;
};

inline Spread spread(const std::vector<double>& v)
{
    if (v.empty())
        return {0.0, 0.0, 0.0};
    return {*std::min_element(v.begin(), v.end()), median(v), maximum(v)};
}

// Settings for the plug-in of the host in `folder`: the tests' fixed address, which keeps the
// registry mirror out of it, and no trace, whose writes would land in the timings.
inline void writeSettings(int readSpeed = 4, const std::string& folder = hostFolder())
{
    const std::string readSpeedText = std::to_string(readSpeed);
    TestSettings settings;
    settings.debug = "False";
    settings.readSpeed = readSpeedText.c_str();
    orvantelle::writeSettings(settings, folder);
}

// The host's image: one block of rows, touched once so that no page fault lands in a timing.
class HostImage {
public:
    HostImage(int32_t width, int32_t height) : width_(width), cells_(static_cast<size_t>(width) * height, 0)
    {
        for (int32_t r = 0; r < height; ++r)
            rows_.push_back(cells_.data() + static_cast<size_t>(r) * width);
        table_ = rows_.data();
    }
    uint16_t** const* reference() { return &table_; }
    uint16_t at(int32_t row, int32_t column) const { return cells_[static_cast<size_t>(row) * width_ + column]; }

private:
    int32_t width_;
    std::vector<uint16_t> cells_;
    std::vector<uint16_t*> rows_;
    uint16_t** table_ = nullptr;
};

// The short form, "--short" (scripts/bench --short, which CI runs): each figure from a few
// rounds, to show that the program still runs and prints it; its numbers are rough.
inline bool shortForm(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--short")
            return true;
    return false;
}

// One figure per line, "name: text", easy to grep from scripts/bench's output.
inline void figure(const char* name, const std::string& text)
{
    std::printf("%s: %s\n", name, text.c_str());
    std::fflush(stdout);
}

// printf-style, every argument a double.
template <typename... Numbers>
std::string format(const char* pattern, Numbers... numbers)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, static_cast<double>(numbers)...);
    return text;
}

} // namespace bench
}   // namespace orvantelle
