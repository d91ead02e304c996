#pragma once
// What the capture host tells people and scripts: the camera's properties, the steps it is
// about to take, what it kept, and one JSON record per frame.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/plan/capture_options.h"
#include "capture/plan/frame_names.h"
#include "capture/util/frame_type.h"

namespace orvantelle {

struct CameraProperties {
    std::string pluginName;
    std::string instrument;
    int32_t width = 0, height = 0;
    double pixelWidth = 0, pixelHeight = 0;
    bool hasShutter = false;
    bool hasTemperature = false;   // its temperature is not read: the plug-in's is fixed
    int32_t saturation = 0;
};

// "Camera ...", "Sensor ...", "Shutter ...", "Cooling ...", "Saturation ...", a line each.
std::string propertyReport(const CameraProperties& p);

// One line for a step before the run: "Frames      3 light of 2 s, window 1,1,768,512, binning 1:
// 768 x 512 pixels", or "Step 2/4    ..." in a plan of more than one step; then the header
// settings of the step, if any.
std::string stepSummary(const StepSettings& step, double exposureSeconds, const CaptureWindow& window, int32_t width,
                        int32_t height, int stepNumber, int stepCount);

// "3,5,42,34": the window as --window takes it.
std::string windowText(const CaptureWindow& w);

// "light_001" when one frame was written, "3 frames, light_001 to dark_001" for more,
// "no frame" for none, then " in FOLDER" when any was.
std::string keptFrames(const std::string& folder, const std::vector<std::string>& names);

// What each name kept: "Numbers     light_L_30s_004 to light_L_30s_006, after light_L_30s_003
// already in the folder", a line for each numbered name; nothing when none is numbered.
std::string numbersTaken(const std::vector<FrameNamer::Range>& ranges);

// One frame as written, for --json.
struct FrameRecord {
    std::string fits, png;   // the paths as written, UTF-8; no png when it could not be written
    FrameType type = FrameType::Light;
    int step = 1, frame = 1, cycle = 1;   // from 1
    std::string filter, object;           // empty: none
    std::string dateObs, dateEnd;   // as in the header; empty when the plug-in gave none
    double exposureSeconds = 0;
    int32_t binning = 1;
    CaptureWindow window;
    uint16_t minimum = 0, median = 0, maximum = 0;
    std::optional<int32_t> stars;   // a light frame's star count; none for the others
    std::optional<double> hfr;      // their median half-flux radius in pixels; none without a star measured
};

// One line of JSON, without its end of line.
std::string frameRecordJson(const FrameRecord& r);

// A half-flux radius as the records and the report give it: "2.31".
std::string hfrText(double hfr);
// "42 stars, HFR 2.31 px", "0 stars"; empty for a frame not measured.
std::string starFiguresText(std::optional<int32_t> stars, std::optional<double> hfr);

// The host's own clock around a frame's calls, and what its timers saw: with --dump-raw the
// tests compare the plug-in's timestamps and the message flow with them.
struct HostClockMarks {
    CalendarTime startCalled, startReturned, readoutReturned;
    int timerRefreshes = 0;
    bool stopAsked = false, stopAccepted = false;
};

// One JSON object and its end of line.
std::string hostClockJson(const HostClockMarks& marks);

// The text as a JSON string, quotes included; the text must be UTF-8.
std::string jsonString(const std::string& text);
}   // namespace orvantelle
