// What the simulator must have delivered for a frame, computed by the simulator's own model:
// the end-to-end capture checks compare the frames taken through the plug-in with it.
//
// Usage: capture_sky_reference REQUESTS
// Each line of the file REQUESTS describes one frame:
//   NAME SEED WIDTH HEIGHT X1 Y1 X2 Y2 BINNING EXPOSED_MS SHUTTER_OPEN FRAME_INDEX
// (SEED the noise seed) and gives NAME.ref.raw (the samples, little-endian, row 1 first),
// NAME.stars.txt (one star a line: sensor x, sensor y, flux in ADU/s, then its centre in frame
// columns and rows) and NAME.defects.txt (the sensor's pattern, one defect a line: "hot X Y
// RATE" for a hot pixel, "column X hot" or "column X dead").
// With the argument --pattern WIDTH HEIGHT it writes only pattern.defects.txt for that sensor.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "simulator/sky_model.h"

namespace orvantelle {

namespace {

bool writeDefects(const std::string& path, const sim::SensorPattern& sensor)
{
    std::ofstream out(path, std::ios::trunc);
    for (const sim::HotPixel& h : sensor.hotPixels)
        out << "hot " << h.x << ' ' << h.y << ' ' << h.rate << '\n';
    for (const sim::DefectColumn& c : sensor.columns)
        out << "column " << c.x << (c.kind == sim::ColumnDefect::Hot ? " hot\n" : " dead\n");
    out.close();
    return static_cast<bool>(out);
}

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--pattern") {
        const sim::Scene scene = sim::makeScene(std::stoi(argv[2]), std::stoi(argv[3]));
        return writeDefects("pattern.defects.txt", scene.sensor) ? 0 : 1;
    }
    if (argc != 2) {
        std::cerr << "usage: capture_sky_reference REQUESTS\n";
        return 2;
    }
    std::ifstream requests(argv[1]);
    if (!requests) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 2;
    }
    std::string line;
    int frames = 0;
    while (std::getline(requests, line)) {
        if (line.empty())
            continue;
        std::istringstream in(line);
        std::string name;
        uint64_t seed = 0;
        int32_t width = 0, height = 0, binning = 1, shutterOpen = 1;
        int64_t exposedMs = 0;
        sim::FrameRequest request;
        in >> name >> seed >> width >> height >> request.x1 >> request.y1 >> request.x2 >> request.y2 >> binning
           >> exposedMs >> shutterOpen >> request.frameIndex;
        if (!in) {
            std::cerr << "bad request line: " << line << '\n';
            return 2;
        }
        request.binX = request.binY = binning;
        request.exposedMs = exposedMs;
        request.shutterOpen = shutterOpen != 0;
        request.seed = seed;
        const sim::Scene scene = sim::makeScene(width, height);
        const std::vector<sim::Star>& stars = scene.stars;
        const std::vector<uint16_t> samples = sim::renderFrame(scene, request);
        std::ofstream raw(name + ".ref.raw", std::ios::binary | std::ios::trunc);
        raw.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
        std::ofstream list(name + ".stars.txt", std::ios::trunc);
        for (const sim::Star& s : stars) {
            char text[160];
            std::snprintf(text, sizeof text, "%.6f %.6f %.3f %.6f %.6f\n", s.x, s.y, s.flux,
                          sim::frameCoordinate(s.x, request.x1, binning),
                          sim::frameCoordinate(s.y, request.y1, binning));
            list << text;
        }
        raw.close();
        list.close();
        if (!raw || !list || !writeDefects(name + ".defects.txt", scene.sensor)) {
            std::cerr << "cannot write the reference of " << name << '\n';
            return 1;
        }
        ++frames;
    }
    std::cout << frames << " reference frames\n";
    return 0;
}
