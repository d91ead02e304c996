/*
 * Turns the figures of a run into text: aligned report lines for people and JSON for scripts. The
 * functions only build and return strings and share no state, so the caller picks the stream and
 * the moment to write. Report lines put a label in a column twelve characters wide, which the
 * property, step and numbering texts must keep alike. Text values reach the JSON through one
 * quoting function, while numbers and null go in bare. The property, step, numbering and host
 * clock texts carry their own end of line; the others leave it to the caller.
 */
#include "capture/run/capture_report.h"

#include <algorithm>
#include <cstdio>

#include "capture/util/camera_limits.h"
#include "capture/util/number_text.h"
#include "capture/writing/fits_writer.h"

namespace orvantelle {

namespace {

// The header settings of a step, as "object M 42, filter L", for the summary of the step.
std::string observationText(const Observation& o)
{
    std::string text;
    // Skips an empty value together with its label, and puts the comma before an item only when
    // one already stands there, so no stray comma appears whichever settings are missing.
    auto add = [&](const char* what, const std::string& value) {
        if (!value.empty())
            text += std::string(text.empty() ? "" : ", ") + what + " " + value;
    };
    add("object", o.object);
    add("filter", o.filter);
    add("telescope", o.telescope);
    add("observer", o.observer);
    for (const UserCard& card : o.cards)
        add(card.keyword.c_str(), card.value);
    return text;
}

}   // namespace

// The pixel sizes go through formatSeconds purely as a number formatter; they are micrometres
// here, not seconds.
std::string propertyReport(const CameraProperties& p)
{
    return "Camera      " + (p.instrument.empty() ? std::string("(no name)") : p.instrument) + "\n" + "Sensor      "
        + std::to_string(p.width) + " x " + std::to_string(p.height) + " pixels of " + formatSeconds(p.pixelWidth)
        + " x " + formatSeconds(p.pixelHeight) + " um\n" + "Shutter     " + (p.hasShutter ? "yes" : "none") + "\n"
        + "Cooling     " + (p.hasTemperature ? "temperature regulation" : "no temperature regulation") + "\n"
        + "Saturation  " + std::to_string(p.saturation) + "\n";
}

// Width and height are printed as the caller's checked step gives them, not worked out here from
// the window and the binning.
std::string stepSummary(const StepSettings& step, double exposureSeconds, const CaptureWindow& window, int32_t width,
                        int32_t height, int stepNumber, int stepCount)
{
    std::string head =
        stepCount > 1 ? "Step " + std::to_string(stepNumber) + "/" + std::to_string(stepCount) : std::string("Frames");
    // Pads to column 12 but keeps at least one space: "Step 2/4" grows from 8 to 12 characters,
    // while "Step 100/100", already 12, becomes 13 so that the frame count does not touch it.
    head.resize(std::max<std::size_t>(head.size() + 1, 12), ' ');
    // A flat to a level has its exposure only once its test exposures have found it.
    const std::string exposure = step.levelledFlat() ? "to a median of " + formatSeconds(*step.flatAdu) + " ADU"
                                                     : "of " + formatSeconds(exposureSeconds) + " s";
    std::string line = head + std::to_string(step.frames) + " " + std::string(frameTypeInfo(step.type).word) + " "
        + exposure + ", window " + windowText(window) + ", binning " + std::to_string(step.binning) + ": "
        + std::to_string(width) + " x " + std::to_string(height) + " pixels\n";
    if (const std::string header = observationText(step.observation); !header.empty())
        line += "            " + header + "\n";
    return line;
}

std::string keptFrames(const std::string& folder, const std::vector<std::string>& names)
{
    // Must come first: front() and back() below need a name to exist.
    if (names.empty())
        return "no frame";
    const std::string where = " in " + folder;
    if (names.size() == 1)
        return names.front() + where;
    return std::to_string(names.size()) + " frames, " + names.front() + " to " + names.back() + where;
}

std::string numbersTaken(const std::vector<FrameNamer::Range>& ranges)
{
    std::string text;
    for (const FrameNamer::Range& r : ranges) {
        // A name without a number has no range to tell, so it adds no line.
        if (!r.numbered)
            continue;
        text += "Numbers     " + r.firstName + (r.count > 1 ? " to " + r.lastName : std::string());
        if (!r.lastExisting.empty())
            text += ", after " + r.lastExisting + " already in the folder";
        text += "\n";
    }
    return text;
}

// Escapes the quote, the backslash and control characters; other bytes are copied as they are,
// which keeps UTF-8 sequences whole.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character below; unsigned, it is 195 and is copied.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string frameRecordJson(const FrameRecord& r)
{
    // An empty text means "none" and becomes null, so a script can tell it from a real value.
    auto orNull = [](const std::string& text) { return text.empty() ? std::string("null") : jsonString(text); };
    const CaptureWindow& w = r.window;
    return "{\"fits\": " + jsonString(r.fits) + ", \"png\": " + orNull(r.png)
        + ", \"type\": " + jsonString(std::string(frameTypeInfo(r.type).word)) + ", \"step\": " + std::to_string(r.step)
        + ", \"frame\": " + std::to_string(r.frame) + ", \"cycle\": " + std::to_string(r.cycle) + ", \"filter\": "
        + orNull(r.filter) + ", \"object\": " + orNull(r.object) + ", \"DATE-OBS\": " + orNull(r.dateObs)
        + ", \"DATE-END\": " + orNull(r.dateEnd) + ", \"EXPTIME\": " + fitsReal(r.exposureSeconds) + ", \"binning\": "
        + std::to_string(r.binning) + ", \"window\": [" + std::to_string(w.x1) + ", " + std::to_string(w.y1) + ", "
        + std::to_string(w.x2) + ", " + std::to_string(w.y2) + "], \"min\": " + std::to_string(r.minimum)
        + ", \"median\": " + std::to_string(r.median) + ", \"max\": " + std::to_string(r.maximum)
        + ", \"stars\": " + (r.stars ? std::to_string(*r.stars) : std::string("null"))
        + ", \"hfr\": " + (r.hfr ? hfrText(*r.hfr) : std::string("null")) + "}";
}

std::string hfrText(double hfr)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", hfr);
    return text;
}

std::string starFiguresText(std::optional<int32_t> stars, std::optional<double> hfr)
{
    // Not measured differs from measured with none found: the first gives an empty text, the
    // second "0 stars".
    if (!stars)
        return {};
    std::string text = std::to_string(*stars) + (*stars == 1 ? " star" : " stars");
    if (hfr)
        text += ", HFR " + hfrText(*hfr) + " px";
    return text;
}

std::string hostClockJson(const HostClockMarks& m)
{
    auto text = [](const CalendarTime& t) { return jsonString(isoTimestamp(t)); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return "{\"startCalled\": " + text(m.startCalled) + ", \"startReturned\": " + text(m.startReturned)
        + ", \"readoutReturned\": " + text(m.readoutReturned)
        + ", \"timerRefreshes\": " + std::to_string(m.timerRefreshes) + ", \"stopAsked\": " + flag(m.stopAsked)
        + ", \"stopAccepted\": " + flag(m.stopAccepted) + "}\n";
}

std::string windowText(const CaptureWindow& w)
{
    return std::to_string(w.x1) + "," + std::to_string(w.y1) + "," + std::to_string(w.x2) + "," + std::to_string(w.y2);
}
}   // namespace orvantelle
