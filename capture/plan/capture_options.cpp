/*
 * Holds the table of options and the two parsers that work from it. parseCaptureOptions walks the
 * command line, lets findOption pick the row, and calls the row's function to check the value and
 * store it in CaptureOptions or in its step; the rules that span several options are tested only
 * after the loop, when the order of the arguments no longer matters. applyPlanSetting uses the
 * same rows for one setting of a plan line. Both stop at the first problem and hand back its text.
 */
#include "capture/plan/capture_options.h"

#include <algorithm>

#include "capture/plan/capture_option_rules.h"
#include "capture/plan/frame_names.h"
#include "capture/util/number_text.h"
#include "capture/util/sky_angles.h"

namespace orvantelle {

namespace {

// Without an argument this is a Problem that holds an empty text, which is still a refusal; only
// nullopt means that the value was taken.
Problem refused(std::string why = {}) { return why; }

// Reads exactly four whole numbers. The order of the bounds and their fit to the sensor are not
// looked at here.
std::optional<CaptureWindow> parseWindow(std::string_view text)
{
    int32_t values[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',');
        // A comma must follow the first three numbers and none the fourth: "1,2,3" fails at i = 2
        // for want of one, "1,2,3,4,5" at i = 3 for having one.
        if ((comma == std::string_view::npos) != (i == 3))
            return std::nullopt;
        const auto v = parseInt32(text.substr(0, comma));
        if (!v)
            return std::nullopt;
        values[i] = *v;
        // Drops the number and its comma; after the fourth, the whole rest. "1,1,640,480" becomes
        // "1,640,480", then "640,480".
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return CaptureWindow{values[0], values[1], values[2], values[3]};
}

// Shared by the free texts of the header. The field changes only once the value has passed both
// tests, so a refusal leaves the earlier text.
Problem setText(std::string& field, std::string_view value)
{
    if (value.empty())
        return refused("the text is empty");
    if (const auto why = fitsTextProblem(value))
        return refused(*why);
    field = std::string(value);
    return std::nullopt;
}

Problem setMillimetres(std::optional<double>& field, std::string_view value)
{
    const auto mm = parseNumber(value);
    // Zero is refused along with negative lengths; `field` keeps what it had.
    if (!mm || *mm <= 0)
        return refused("a length in millimetres above 0");
    field = *mm;
    return std::nullopt;
}

Problem setAngle(std::optional<double>& field, std::string_view value, double limit, const char* what)
{
    // Unlike setText, this stores first and tests after, so a refused value leaves the field
    // empty. `what` is the text shown to the user and must agree with `limit`, which is passed
    // separately.
    field = parseSignedAngle(value, limit);
    if (!field)
        return refused(what);
    return std::nullopt;
}

// "HH:MM" or "HH:MM:SS", local; or "sun=ALTITUDE" in degrees.
std::optional<StartAt> parseStartAt(std::string_view text)
{
    StartAt start;
    if (text.starts_with("sun=")) {
        const auto altitude = parseNumber(text.substr(4));
        // Both bounds are taken: "sun=-90" and "sun=90" pass.
        if (!altitude || *altitude < -90 || *altitude > 90)
            return std::nullopt;
        start.sun = true;
        start.sunAltitude = *altitude;
        return start;
    }
    // The two arrays run in step, indexed by `count`: hour up to 23, minute and second up to 59. A
    // new field would need its limit at the same place.
    int* const fields[] = {&start.hour, &start.minute, &start.second};
    constexpr int kLimits[] = {23, 59, 59};
    std::size_t count = 0;
    // Takes one part a turn and goes on while a colon followed it. "21:30" stores 21 and 30 and
    // leaves the second at its default; "21:30:" brings a third, empty part, which is refused.
    for (bool more = true; more;) {
        const std::size_t colon = text.find(':');
        more = colon != std::string_view::npos;
        const std::string_view part = text.substr(0, colon);
        const auto value = parseInt32(part);
        // The test of `count` stands first so that a fourth part is refused before kLimits is read
        // past its end. Each part needs two characters: "09:05" passes, "9:05" does not.
        if (count == 3 || part.size() != 2 || !value || *value < 0 || *value > kLimits[count])
            return std::nullopt;
        *fields[count++] = *value;
        text.remove_prefix(more ? colon + 1 : text.size());
    }
    // An hour alone, as "21", is not a time.
    if (count < 2)
        return std::nullopt;
    return start;
}

// The member is a template argument, so each switch gets a plain function of its own that fits
// RunApply. Its value is ignored, and giving a switch twice changes nothing.
template <bool CaptureOptions::*Switch>
Problem setSwitch(CaptureOptions& o, std::string_view)
{
    o.*Switch = true;
    return std::nullopt;
}

// Each row fills one of its last two members and leaves the other null: the first for Scope::Run,
// the second for Scope::Frame and Scope::Step. The parsers call through them on that basis, so a
// row whose scope changes must move its function too. The lambdas capture nothing, which lets them
// convert to these pointers. A row that can refuse a value needs a value name, as badValue prints
// it.
constexpr OptionRule kOptions[] = {
    {"type", 't', "TYPE",
     "light, dark, bias or flat (default light); a dark and a\n"
     "bias keep the shutter closed, a bias is the shortest\n"
     "exposure the camera takes, a flat is a light frame",
     Scope::Frame, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         const auto type = parseFrameType(v);
         if (!type)
             return refused("light, dark, bias or flat");
         s.type = *type;
         return std::nullopt;
     }},
    {"dark", 'd', nullptr, "a dark frame: --type dark", Scope::Frame, nullptr,
     [](StepSettings& s, std::string_view) -> Problem {
         // Writes the same field as --type, so of the two the later one on the command line holds.
         s.type = FrameType::Dark;
         return std::nullopt;
     }},
    {"exposure", 'e', "SECONDS", "exposure time (default 2)", Scope::Frame, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         // The optional itself is assigned, so that stepProblem can tell an exposure that was
         // given from none. No range is tested here.
         s.exposureSeconds = parseNumber(v);
         return s.exposureSeconds ? std::nullopt : refused();
     }},
    {"frames", 'n', "N", "number of frames (default 1)", Scope::Frame, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         const auto n = parseInt32(v);
         if (!n || *n < 1)
             return refused("a whole number from 1");
         s.frames = *n;
         return std::nullopt;
     }},
    {"binning", 'b', "N", "binning factor for both axes (default 1)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         // Only the reading as a whole number is tested here, not whether the camera has such a
         // factor.
         const auto n = parseInt32(v);
         if (!n)
             return refused();
         s.binning = *n;
         return std::nullopt;
     }},
    {"window", 'w', "X1,Y1,X2,Y2",
     "readout window in sensor pixels from 1, bounds included\n"
     "(default the whole sensor)",
     Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         s.window = parseWindow(v);
         return s.window ? std::nullopt : refused();
     }},
    {"plan", 'p', "FILE", "take the steps of a plan file, one step a line\n(--help-plan)", Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         // The path is stored before the test, which does no harm as a refusal ends the parse. An
         // empty path must be refused because parseCaptureOptions takes an empty planPath for a
         // run without a plan.
         o.planPath = std::string(v);
         return v.empty() ? refused() : std::nullopt;
     },
     nullptr},
    {"object", 0, "NAME", "the target (OBJECT)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) { return setText(s.observation.object, v); }},
    {"observer", 0, "NAME", "who observes (OBSERVER)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) { return setText(s.observation.observer, v); }},
    {"telescope", 0, "NAME", "the telescope (TELESCOP)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) { return setText(s.observation.telescope, v); }},
    {"filter", 0, "NAME", "the filter (FILTER)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) { return setText(s.observation.filter, v); }},
    {"focal-length", 0, "MM", "focal length in millimetres (FOCALLEN)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) { return setMillimetres(s.observation.focalLengthMm, v); }},
    {"aperture", 0, "MM", "aperture diameter in millimetres (APTDIA)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) { return setMillimetres(s.observation.apertureMm, v); }},
    {"site-lat", 0, "ANGLE", "site latitude, north positive: 48.85 or 48:51:00\n(SITELAT)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) {
         return setAngle(s.observation.siteLatitude, v, 90.0, "degrees from -90 to 90, as D.d or D:M:S");
     }},
    {"site-long", 0, "ANGLE", "site longitude, east positive: 2.35 or 2:21:00\n(SITELONG)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) {
         return setAngle(s.observation.siteLongitude, v, 180.0, "degrees from -180 to 180, as D.d or D:M:S");
     }},
    {"site-elev", 0, "METRES", "site elevation above sea level (SITEELEV)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         // Any number passes, so a site below sea level can be given as a negative one.
         s.observation.siteElevation = parseNumber(v);
         return s.observation.siteElevation ? std::nullopt : refused("metres");
     }},
    {"ra", 0, "ANGLE",
     "target right ascension, J2000: hours as 05:35:17.3 or\n"
     "degrees as 83.82 (OBJCTRA, RA)",
     Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         s.observation.rightAscension = parseRightAscension(v);
         return s.observation.rightAscension ? std::nullopt : refused("hours as H:M:S below 24, or degrees below 360");
     }},
    {"dec", 0, "ANGLE", "target declination, J2000: -05:23:28 or -5.39\n(OBJCTDEC, DEC)", Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) {
         return setAngle(s.observation.declination, v, 90.0, "degrees from -90 to 90, as D.d or D:M:S");
     }},
    {"header", 0, "KEY=VALUE",
     "one more header card, again for more; a number when\n"
     "VALUE reads as one, a text otherwise; COMMENT=... and\n"
     "HISTORY=... add commentary",
     Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         // Only the first '=' separates: "COMMENT=a=b" gives the key COMMENT and the value "a=b".
         // "KEY=" is a key with an empty value, left to userCardProblem to judge.
         const std::size_t eq = v.find('=');
         if (eq == std::string_view::npos)
             return refused("KEY=VALUE");
         const std::string_view key = v.substr(0, eq);
         // Key and value are judged together before the card is stored, so a refused one leaves
         // the observation as it was.
         if (const auto why = userCardProblem(key, v.substr(eq + 1)))
             return refused(*why);
         setUserCard(s.observation, {std::string(key), std::string(v.substr(eq + 1))});
         return std::nullopt;
     }},
    {"output", 'o', "DIR", "folder for the frames, created if needed (default .)", Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         o.outputDir = std::string(v);
         return v.empty() ? refused() : std::nullopt;
     },
     nullptr},
    {"name", 0, "PATTERN",
     "file name of each frame without extension, made of\n"
     "{type} light, dark, bias or flat; {filter}; {object};\n"
     "{exposure} as 30s or 0.5s (none for a bias); {bin}\n"
     "as 2x2; {date} the night's, as 2024-03-05, which\n"
     "turns at local noon; {time} the local start, as\n"
     "213005; {n} the number, {n:03} on 3 digits. An empty\n"
     "token drops with a separator (_ - . or blank) beside\n"
     "it. Default {type}_{filter}_{exposure}_{n:03}. A pattern\n"
     "without {n} for more than one frame gets _{n:03};\n"
     "numbers go on after those of the folder's files",
     Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         // Parsed here only to refuse a bad pattern at once, with the parser's own reason; what is
         // kept is the text, not the parsed form.
         const ParsedNamePattern parsed = parseNamePattern(v);
         if (!parsed.pattern)
             return refused(parsed.error);
         s.namePattern = std::string(v);
         return std::nullopt;
     }},
    {"flat-adu", 0, "ADU",
     "flats to a level: short test exposures, not kept,\n"
     "find the exposure that brings a flat's median to\n"
     "ADU within 5 % (at most 60 s); each flat of the step\n"
     "is then taken at it. A flat then takes no exposure\n"
     "time; other frames ignore it",
     Scope::Step, nullptr,
     [](StepSettings& s, std::string_view v) -> Problem {
         const auto adu = parseNumber(v);
         // Both ends are taken; 65535 is the highest value 16 bits hold.
         if (!adu || *adu < 1 || *adu > 65535)
             return refused("a median in ADU from 1 to 65535");
         s.flatAdu = *adu;
         return std::nullopt;
     }},
    {"overwrite", 0, nullptr,
     "number from 1 again and replace files that exist;\n"
     "without it numbers go on after the folder's, and a\n"
     "name without {n} that exists stops the run before\n"
     "the first exposure",
     Scope::Run, &setSwitch<&CaptureOptions::overwrite>, nullptr},
    {"resume", 0, nullptr,
     "go on with a run that stopped: the frames the folder\n"
     "holds of each step's name count as taken, in the\n"
     "run's order, and only the others are taken",
     Scope::Run, &setSwitch<&CaptureOptions::resume>, nullptr},
    {"repeat", 0, "N",
     "take the steps N times in order, as an LRGB cycle\n"
     "(a plan's line 'repeat N' does the same)",
     Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         const auto n = parseInt32(v);
         if (!n || *n < 1)
             return refused("a whole number from 1");
         o.repeat = *n;
         return std::nullopt;
     },
     nullptr},
    {"delay", 0, "SECONDS", "wait this long between frames (Ctrl+C ends the wait)", Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         const auto s = parseNumber(v);
         // 0 is taken and means no wait; 86400 seconds are one day.
         if (!s || *s < 0 || *s > 86400)
             return refused("seconds from 0 to 86400");
         o.delaySeconds = *s;
         return std::nullopt;
     },
     nullptr},
    {"before-step", 0, "COMMAND",
     "run COMMAND through cmd.exe /c when a step begins\n"
     "(each step of each cycle), before its first frame's\n"
     "--before-frame: a filter wheel's move, a focus run.\n"
     "The exposure waits for it. The frame to come is in\n"
     "its environment (ORVANTELLE_TYPE, _FILTER, _OBJECT,\n"
     "_EXPOSURE, _BINNING, _FRAME, _FRAMES, _STEP, _STEPS,\n"
     "_CYCLE, _CYCLES, and _HOOK its option's name)",
     Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         // An empty command is refused because an empty field stands for "no command", which is
         // how the check of --before-step-stops reads it. The same holds for the other two
         // commands.
         o.beforeStep = std::string(v);
         return v.empty() ? refused("the command is empty") : std::nullopt;
     },
     nullptr},
    {"before-step-stops", 0, nullptr, "a failed --before-step command stops the run\n(exit status 9)", Scope::Run,
     &setSwitch<&CaptureOptions::beforeStepStops>, nullptr},
    {"before-frame", 0, "COMMAND",
     "run COMMAND before each exposure, which waits for\n"
     "it: a dither, a guider's settling. Its environment\n"
     "as --before-step's",
     Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         o.beforeFrame = std::string(v);
         return v.empty() ? refused("the command is empty") : std::nullopt;
     },
     nullptr},
    {"before-frame-stops", 0, nullptr, "a failed --before-frame command stops the run\n(exit status 9)", Scope::Run,
     &setSwitch<&CaptureOptions::beforeFrameStops>, nullptr},
    {"start-at", 0, "TIME",
     "wait before the first exposure until the local time\n"
     "HH:MM or HH:MM:SS (the next such moment), or with\n"
     "sun=ALTITUDE until the sun goes below ALTITUDE\n"
     "degrees at --site-lat and --site-long (sun=-12:\n"
     "nautical dusk); a countdown is shown, Ctrl+C ends it",
     Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         o.startAt = parseStartAt(v);
         return o.startAt ? std::nullopt : refused("HH:MM, HH:MM:SS or sun=DEGREES from -90 to 90");
     },
     nullptr},
    {"after-frame", 0, "COMMAND",
     "run COMMAND once each frame's files are written; it\n"
     "finds them in ORVANTELLE_FITS, ORVANTELLE_PNG and\n"
     "the frame's JSON line in ORVANTELLE_FRAME_JSON, with\n"
     "the variables of --before-step. It runs while the\n"
     "next frame exposes; that frame's readout waits for it",
     Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         o.afterFrame = std::string(v);
         return v.empty() ? refused("the command is empty") : std::nullopt;
     },
     nullptr},
    {"after-frame-stops", 0, nullptr,
     "a failed --after-frame command stops the run there\n"
     "(exit status 9), as a file not written does",
     Scope::Run, &setSwitch<&CaptureOptions::afterFrameStops>, nullptr},
    {"json", 0, nullptr,
     "one JSON object per frame written on the standard\n"
     "output; the rest goes to the standard error",
     Scope::Run, &setSwitch<&CaptureOptions::json>, nullptr},
    {"config", 0, nullptr, "show the plug-in's configuration window before connecting", Scope::Run,
     &setSwitch<&CaptureOptions::showConfig>, nullptr},
    {"abort-after", 0, "SECONDS", "stop each exposure after this time", Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         const auto s = parseNumber(v);
         // Here 0 is refused, unlike for --delay.
         if (!s || *s <= 0)
             return refused("seconds above 0");
         o.abortAfterSeconds = *s;
         return std::nullopt;
     },
     nullptr},
    {"plugin", 0, "PATH",
     "the plug-in to load (default PluginOrvantelle.dll\n"
     "beside this program)",
     Scope::Run,
     [](CaptureOptions& o, std::string_view v) -> Problem {
         o.pluginPath = std::string(v);
         return v.empty() ? refused() : std::nullopt;
     },
     nullptr},
    // For the tests: each frame's cells exactly as the plug-in left them, little-endian, row 1
    // first, in NAME.raw beside NAME.fits, and the host's clock around the frame in NAME.host.json.
    {"dump-raw", 0, nullptr, nullptr, Scope::Run, &setSwitch<&CaptureOptions::dumpRaw>, nullptr},
    {"version", 0, nullptr, "show the version and end", Scope::Run, &setSwitch<&CaptureOptions::version>, nullptr},
    {"help", 'h', nullptr, "show this help", Scope::Run, &setSwitch<&CaptureOptions::help>, nullptr},
    {"help-plan", 0, nullptr, "show the help on plan files and the exit statuses", Scope::Run,
     &setSwitch<&CaptureOptions::helpPlan>, nullptr},
};

// Finds the row for an argument, or null. For "--name=value" it also sets `inlineValue`, a view
// into `arg`, which must outlive it; otherwise `inlineValue` is left alone, and the caller reads
// that as "no value yet".
const OptionRule* findOption(std::string_view arg, std::optional<std::string_view>& inlineValue)
{
    if (arg.starts_with("--")) {
        std::string_view name = arg.substr(2);
        // Cuts at the first '=' only, so "--header=GAIN=2" gives the name "header" and the value
        // "GAIN=2". "--object=" gives an empty value, which differs from none: the next argument
        // is not taken for it.
        if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // The name must match whole; abbreviations such as "--expo" are not found.
        for (const OptionRule& rule : kOptions) {
            if (name == rule.longName)
                return &rule;
        }
    } else if (arg.size() == 2 && arg[0] == '-') {
        for (const OptionRule& rule : kOptions) {
            if (rule.shortName != 0 && arg[1] == rule.shortName)
                return &rule;
        }
    }
    return nullptr;
}

// Needs a row with a value name. The rows without one do not refuse, so they do not get here. A
// refused "--frames 0" reads "bad value '0' for --frames (N): a whole number from 1"; with an
// empty `why` the colon goes too.
std::string badValue(std::string_view value, std::string_view name, const OptionRule& rule, const std::string& why)
{
    return "bad value '" + std::string(value) + "' for " + std::string(name) + " (" + rule.valueName + ")"
        + (why.empty() ? "" : ": " + why);
}

}  // namespace

std::span<const OptionRule> captureOptionRules() { return kOptions; }

// Returns either the options or the text of the first problem. Repeated options are applied in
// order to the same `options`, so a later value replaces an earlier one where its function assigns
// the field. --help and --version get no shortcut: a wrong argument beside them is still an error.
ParsedOptions parseCaptureOptions(const std::vector<std::string>& args)
{
    CaptureOptions options;
    std::string frameOption;   // the first option that a plan line would give
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string_view> value;
        const OptionRule* rule = findOption(arg, value);
        if (rule == nullptr)
            return {std::nullopt, "unknown option '" + arg + "'"};
        // Messages use the long name even when the short one was typed.
        const std::string name = std::string("--") + rule->longName;
        // Refuses "--json=1", and "--json=" as well, since an empty value is still a value.
        if (rule->valueName == nullptr && value)
            return {std::nullopt, name + " takes no value"};
        if (rule->valueName != nullptr && !value) {
            if (i + 1 == args.size())
                return {std::nullopt, name + " needs a value (" + rule->valueName + ")"};
            // The next argument is taken whatever it looks like, so a negative angle as in "--dec
            // -5.39" works; equally "--object --json" names the object "--json". The increment
            // keeps the loop from reading it again as an option.
            value = args[++i];
        }
        // A switch gets an empty text here, which its function ignores.
        const std::string_view text = value.value_or(std::string_view());
        const Problem problem = rule->run != nullptr ? rule->run(options, text) : rule->step(options.step, text);
        if (problem)
            return {std::nullopt, badValue(text, name, *rule, *problem)};
        // Only noted, not refused, because --plan may still follow. The first such option is kept
        // for the message.
        if (rule->scope == Scope::Frame && frameOption.empty())
            frameOption = name;
    }
    if (!options.planPath.empty() && !frameOption.empty())
        return {std::nullopt,
                frameOption
                    + " does not go with --plan: each plan line gives the type, the exposure "
                      "time and the number of its frames"};
    // Pairs each switch with the command it depends on. The commands are references into
    // `options`, read after the loop, so "--after-frame-stops" may stand before "--after-frame".
    const struct {
        bool stops;
        const std::string& command;
        const char* problem;
    } switches[] = {
        {options.afterFrameStops, options.afterFrame, "--after-frame-stops goes with --after-frame COMMAND"},
        {options.beforeFrameStops, options.beforeFrame, "--before-frame-stops goes with --before-frame COMMAND"},
        {options.beforeStepStops, options.beforeStep, "--before-step-stops goes with --before-step COMMAND"},
    };
    for (const auto& s : switches) {
        if (s.stops && s.command.empty())
            return {std::nullopt, s.problem};
    }
    // Tests whether the coordinates were given, not their value, so a site at latitude 0 is
    // accepted. They must come from the command line, as no plan line has been applied at this
    // point.
    if (options.startAt && options.startAt->sun
        && (!options.step.observation.siteLatitude || !options.step.observation.siteLongitude))
        return {std::nullopt, "--start-at sun=... needs the site: --site-lat and --site-long"};
    // One counts the files in the folder as taken, the other numbers from 1 and writes over them.
    if (options.resume && options.overwrite)
        return {std::nullopt, "--resume does not go with --overwrite: it counts the frames that --overwrite replaces"};
    // Without a plan the command line describes the only step, so it can be judged whole. With
    // one, the types are up to the plan lines, as --type has been refused above, and --flat-adu
    // cannot be matched to a type yet.
    if (options.planPath.empty()) {
        if (options.step.flatAdu && options.step.type != FrameType::Flat)
            return {std::nullopt, "--flat-adu goes with --type flat"};
        if (const std::string problem = stepProblem(options.step); !problem.empty())
            return {std::nullopt, problem};
    }
    return {options, {}};
}

// Applies one setting of a plan line to `step` and returns an empty text on success. Settings
// already applied to the step stay when a later one is refused.
std::string applyPlanSetting(StepSettings& step, std::string_view key, std::string_view value)
{
    for (const OptionRule& rule : kOptions) {
        // Options of the other scopes are passed over as if they did not exist, so "exposure" or
        // "json" as a key ends in the message for an unknown setting. It also ensures that
        // rule.step below is not null.
        if (rule.scope != Scope::Step || key != rule.longName)
            continue;
        if (const Problem problem = rule.step(step, value))
            return badValue(value, key, rule, *problem);
        return {};
    }
    // The list comes from the table, so a new row of Scope::Step appears in this message by
    // itself.
    std::string known;
    for (const OptionRule& rule : kOptions) {
        if (rule.scope == Scope::Step)
            known += std::string(known.empty() ? "" : ", ") + rule.longName;
    }
    return "unknown setting '" + std::string(key) + "' (a plan line takes " + known + ")";
}

// Checks what the single settings cannot see: whether the type and the exposure time go together.
// An empty text means no problem.
std::string stepProblem(const StepSettings& step)
{
    // It is the presence of a time that counts, not its value: a bias with an exposure of 0 is
    // refused too.
    if (step.type == FrameType::Bias && step.exposureSeconds)
        return "a bias takes no exposure time: it is the shortest exposure the camera takes";
    // The level and a fixed time would contradict each other, so neither is silently preferred.
    if (step.levelledFlat() && step.exposureSeconds)
        return "a flat to a level (flat-adu) takes no exposure time: its test exposures find it";
    // A missing exposure time is not reported for any type.
    return {};
}
}   // namespace orvantelle
