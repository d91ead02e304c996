// The capture host's plan reading over arbitrary text. A plan comes from a user's file, so
// whatever it holds: no crash; a refused plan holds no step and its errors name lines of the
// text that hold more than blanks and a comment, in order, every line before the first good;
// an accepted plan has one step for each such line but its repeat line, in order, each one a
// step the host can take, and each the same as its line gives read alone (no line's settings
// leak into the next). The plan has no writer, so no round trip through one is checked.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/plan/capture_plan.h"

namespace orvantelle {

namespace {

constexpr std::string_view kLinePrefix = "plan line ";
constexpr std::string_view kNoStep = "the plan holds no step";

// The lines as the plan counts them: split at each LF, no line after a final LF.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// A line that must give a step or an error: something before any comment. CR counts as a blank.
bool holdsAStep(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first != std::string_view::npos && line[first] != '#';
}

// The plan's own repeat line, which gives no step: "repeat" as its first word, quotes aside as
// the plan's words take them.
bool isRepeatLine(std::string_view quoted)
{
    std::string line;
    for (char c : quoted) {
        if (c != '"')
            line += c;
    }
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || !std::string_view(line).substr(first).starts_with("repeat"))
        return false;
    const std::size_t after = first + 6;
    return after == line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == '\r'
        || line[after] == '#';
}

void appendNumber(std::string& out, const char* name, const std::optional<double>& v)
{
    char text[64];
    if (v)
        std::snprintf(text, sizeof text, " %s=%a", name, *v);
    else
        std::snprintf(text, sizeof text, " %s=none", name);
    out += text;
}

// Every setting of a step, exactly, to compare two steps and to show them.
std::string describe(const StepSettings& s)
{
    std::string out = std::string(frameTypeInfo(s.type).word);
    appendNumber(out, "seconds", s.exposureSeconds);
    appendNumber(out, "flat-adu", s.flatAdu);
    out += " x" + std::to_string(s.frames) + " bin" + std::to_string(s.binning);
    if (s.window)
        out += " window=" + std::to_string(s.window->x1) + "," + std::to_string(s.window->y1) + ","
            + std::to_string(s.window->x2) + "," + std::to_string(s.window->y2);
    const Observation& o = s.observation;
    out += " object=[" + o.object + "] observer=[" + o.observer + "] telescope=[" + o.telescope + "] filter=["
        + o.filter + "]";
    appendNumber(out, "focal", o.focalLengthMm);
    appendNumber(out, "aperture", o.apertureMm);
    appendNumber(out, "lat", o.siteLatitude);
    appendNumber(out, "long", o.siteLongitude);
    appendNumber(out, "elev", o.siteElevation);
    appendNumber(out, "ra", o.rightAscension);
    appendNumber(out, "dec", o.declination);
    for (const UserCard& card : o.cards)
        out += " card[" + card.keyword + "=" + card.value + "]";
    return out;
}

[[noreturn]] void fail(const char* what, std::string_view text, const std::string& detail)
{
    std::fprintf(stderr, "capture plan: %s\n  %s\n  plan (%zu bytes): [%.*s]\n", what, detail.c_str(), text.size(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

// The line number an error names, or 0 when it names none.
int namedLine(const std::string& error)
{
    if (!error.starts_with(kLinePrefix))
        return 0;
    const char* first = error.data() + kLinePrefix.size();
    const char* last = error.data() + error.size();
    int n = 0;
    const auto [end, problem] = std::from_chars(first, last, n);
    if (problem != std::errc() || end == first
        || std::string_view(end, static_cast<std::size_t>(last - end)).substr(0, 2) != ": " || end + 2 == last)
        return 0;
    return n;
}

StepSettings defaultsOfTheCommandLine()
{
    StepSettings d;
    d.binning = 2;
    d.window = CaptureWindow{1, 1, 100, 80};
    d.observation.object = "M 42";
    d.observation.siteLatitude = 48.85;
    return d;
}

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const StepSettings defaults = defaultsOfTheCommandLine();
    // A byte order mark is no part of the first line.
    const std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    const ParsedPlan plan = parsePlan(text, defaults);
    const std::vector<std::string_view> lines = linesOf(body);

    if (!plan.errors.empty()) {
        const std::string& first = plan.errors.front();
        if (!plan.steps.empty())
            fail("a refused plan kept steps", text, first);
        if (first == kNoStep) {
            if (plan.errors.size() != 1)
                fail("more than no step said of a plan with no step", text, plan.errors[1]);
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (holdsAStep(lines[i]) && !isRepeatLine(lines[i]))
                    fail("no step said of a plan with a step line", text, "line " + std::to_string(i + 1));
            return 0;
        }
        int previous = 0;
        for (const std::string& error : plan.errors) {
            const int n = namedLine(error);
            if (n < 1 || static_cast<std::size_t>(n) > lines.size())
                fail("an error names no line of the plan", text, error);
            if (n <= previous)
                fail("the errors are not in the order of their lines", text, error);
            previous = n;
            if (!holdsAStep(lines[static_cast<std::size_t>(n) - 1]))
                fail("an error names a blank or comment line", text, error);
        }
        // The first bad line: the lines before it make a good plan, or one with no step.
        const std::string_view bad = lines[static_cast<std::size_t>(namedLine(first)) - 1];
        const std::string_view before = text.substr(0, static_cast<std::size_t>(bad.data() - text.data()));
        const ParsedPlan head = parsePlan(before, defaults);
        if (!head.errors.empty() && head.errors.front() != kNoStep)
            fail("an earlier line is bad too", text, first + " / before it: " + head.errors.front());
        return 0;
    }

    std::size_t next = 0;   // the step that the next step line must give
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!holdsAStep(lines[i]) || isRepeatLine(lines[i]))
            continue;
        if (next == plan.steps.size() || plan.steps[next].lineNumber != static_cast<int>(i + 1))
            fail("a step line gave no step of its own", text, "line " + std::to_string(i + 1));
        const StepSettings& s = plan.steps[next].settings;
        if (s.frames < 1)
            fail("a step of no frame", text, describe(s));
        if (!stepProblem(s).empty())
            fail("an impossible step accepted", text, describe(s) + ": " + stepProblem(s));
        // A flat to a level has none on purpose: its test exposures find it at run time.
        if (s.type != FrameType::Bias && !s.levelledFlat()
            && (!s.exposureSeconds || !std::isfinite(*s.exposureSeconds)))
            fail("a step without its exposure time", text, describe(s));
        // Other frames ignore a level (a plan's defaults give it to every line); it is one still.
        if (s.flatAdu && !(*s.flatAdu >= 1 && *s.flatAdu <= 65535))
            fail("a flat's level outside 1 to 65535 accepted", text, describe(s));
        if (s.exposureSeconds && !(*s.exposureSeconds >= 0))
            fail("a negative exposure time", text, describe(s));
        const ParsedPlan alone = parsePlan(lines[i], defaults);
        if (!alone.errors.empty() || alone.steps.size() != 1)
            fail("a line of a good plan is refused alone", text,
                 "line " + std::to_string(i + 1) + ": " + (alone.errors.empty() ? "steps" : alone.errors.front()));
        if (describe(alone.steps[0].settings) != describe(s))
            fail("a line reads otherwise alone", text,
                 "line " + std::to_string(i + 1) + "\n  in the plan: " + describe(s)
                     + "\n  alone:       " + describe(alone.steps[0].settings));
        ++next;
    }
    if (next != plan.steps.size() || plan.steps.empty())
        fail("steps beyond the step lines", text, std::to_string(plan.steps.size()) + " steps");
    return 0;
}
