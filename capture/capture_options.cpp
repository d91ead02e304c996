/*
 * Turns the command line into a CaptureOptions, prints the usage and expands the file name
 * pattern. One table, kOptions, drives both parsing and usage: parseCaptureOptions finds an
 * argument's rule with findOption, settles where its value comes from, and lets the rule's apply
 * function check and store it. The first error ends the parse and no options are returned, so a
 * half-filled set never reaches the caller. When an option is repeated, the later value replaces
 * the earlier one.
 */
#include "capture_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

std::optional<int32_t> parseInt(std::string_view text)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no leading '+', and it reports a number too large for
    // 32 bits as an error. Comparing ptr with the end refuses trailing text, such as the "x" of
    // "2x".
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// Seconds as the user writes them: "2", "0.5", "1e-3". Only finite numbers; whether the
// camera takes the value is the plug-in's to say.
std::optional<double> parseSeconds(std::string_view text)
{
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use, so "2s" leaves `end` on the "s" and is
    // refused. It also reads "inf" and "nan", which isfinite turns away.
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<CaptureWindow> parseWindow(std::string_view text)
{
    int32_t values[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',');
        // A comma must follow each of the first three numbers and none the fourth: "1,1,100" fails
        // at the third number, "1,1,100,50,2" at the fourth.
        if ((comma == std::string_view::npos) != (i == 3))
            return std::nullopt;
        // For the last number `comma` is npos, and substr then takes all the text left.
        const auto v = parseInt(text.substr(0, comma));
        if (!v)
            return std::nullopt;
        values[i] = *v;
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return CaptureWindow{values[0], values[1], values[2], values[3]};
}

using Apply = bool (*)(CaptureOptions&, std::string_view value);

// One option: how it is written, how the usage shows it, and what it does. apply returns false to
// refuse the value; parseCaptureOptions then builds the error message from valueName.
struct OptionRule {
    const char* longName;
    char shortName;          // 0: none
    const char* valueName;   // null: a switch without value
    const char* help;        // null: not listed in the usage
    Apply apply;
};

// The usage lists the options in this order. A switch's apply returns the true it has just
// assigned, so it cannot fail.
constexpr OptionRule kOptions[] = {
    {"exposure", 'e', "SECONDS", "exposure time (default 2)",
     [](CaptureOptions& o, std::string_view v) {
         const auto s = parseSeconds(v);
         if (s)
             o.exposureSeconds = *s;
         return s.has_value();
     }},
    {"binning", 'b', "N", "binning factor for both axes (default 1)",
     [](CaptureOptions& o, std::string_view v) {
         const auto n = parseInt(v);
         if (n)
             o.binning = *n;
         return n.has_value();
     }},
    {"window", 'w', "X1,Y1,X2,Y2", "readout window in sensor pixels from 1, bounds included\n(default the whole sensor)",
     [](CaptureOptions& o, std::string_view v) {
         o.window = parseWindow(v);
         return o.window.has_value();
     }},
    {"dark", 'd', nullptr, "dark frame: the shutter stays closed",
     [](CaptureOptions& o, std::string_view) { return o.dark = true; }},
    {"frames", 'n', "N", "number of frames (default 1)",
     [](CaptureOptions& o, std::string_view v) {
         const auto n = parseInt(v);
         if (!n || *n < 1)
             return false;
         o.frames = *n;
         return true;
     }},
    {"output", 'o', "DIR", "folder for the frames, created if needed (default .)",
     [](CaptureOptions& o, std::string_view v) {
         o.outputDir = std::string(v);
         return !v.empty();
     }},
    {"name", 0, "PATTERN", "file name of each frame without extension; {n} is the\n"
                           "frame number, {n:03} on 3 digits, {type} light or dark\n"
                           "(default {type}_{n:03}); existing files are replaced",
     [](CaptureOptions& o, std::string_view v) {
         o.namePattern = std::string(v);
         // A trial expansion for frame 1 finds a bad pattern while the command line is read. Any
         // frame would do: the number and the frame type change the name, not whether the pattern
         // is valid.
         return expandNamePattern(v, 1, false).has_value();
     }},
    {"config", 0, nullptr, "show the plug-in's configuration window before connecting",
     [](CaptureOptions& o, std::string_view) { return o.showConfig = true; }},
    {"abort-after", 0, "SECONDS", "stop each exposure after this time",
     [](CaptureOptions& o, std::string_view v) {
         const auto s = parseSeconds(v);
         if (!s || *s <= 0)
             return false;
         o.abortAfterSeconds = *s;
         return true;
     }},
    {"plugin", 0, "PATH", "the plug-in to load (default PluginOrvantelle.dll\n"
                          "beside this program)",
     [](CaptureOptions& o, std::string_view v) {
         o.pluginPath = std::string(v);
         return !v.empty();
     }},
    // For the tests: each frame's cells exactly as the plug-in left them, little-endian, row 1
    // first, in NAME.raw beside NAME.fits, and the host's clock around the frame in NAME.host.json.
    {"dump-raw", 0, nullptr, nullptr,
     [](CaptureOptions& o, std::string_view) { return o.dumpRaw = true; }},
    {"help", 'h', nullptr, "show this help",
     [](CaptureOptions& o, std::string_view) { return o.help = true; }},
};

// Accepts "--name", "--name=value" and "-x". The split is at the first '=', so a value may hold
// others. A short option has to stand alone: "-b2" is three characters long and matches nothing.
// inlineValue points into `arg`, which must outlive it.
const OptionRule* findOption(std::string_view arg, std::optional<std::string_view>& inlineValue)
{
    if (arg.starts_with("--")) {
        std::string_view name = arg.substr(2);
        if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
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

}  // namespace

ParsedOptions parseCaptureOptions(const std::vector<std::string>& args)
{
    CaptureOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string_view> value;
        const OptionRule* rule = findOption(arg, value);
        if (rule == nullptr)
            return {std::nullopt, "unknown option '" + arg + "'"};
        const std::string name = std::string("--") + rule->longName;
        if (rule->valueName == nullptr && value)
            return {std::nullopt, name + " takes no value"};
        // "--output=" has a value, an empty one, so it does not take the next argument; the
        // option's own check then refuses it.
        if (rule->valueName != nullptr && !value) {
            if (i + 1 == args.size())
                return {std::nullopt, name + " needs a value (" + rule->valueName + ")"};
            // The next argument is taken whatever it looks like, so "-e -1" reads -1 as the
            // exposure time. Moving `i` on keeps it from being parsed as an option.
            value = args[++i];
        }
        // Dereferencing `value` in the message relies on switches never failing: an option that
        // can refuse has a value by now.
        if (!rule->apply(options, value.value_or(std::string_view())))
            return {std::nullopt, "bad value '" + std::string(*value) + "' for " + name + " (" + rule->valueName + ")"};
    }
    return {options, {}};
}

std::string captureUsage(std::string_view program)
{
    constexpr std::size_t kHelpColumn = 29;
    std::string text = "Usage: " + std::string(program) + " [OPTION]...\n"
        "Takes frames through the camera plug-in PluginOrvantelle.dll, as an imaging program\n"
        "does, and writes each as NAME.fits with a preview NAME.png. Row 1 of a FITS image is\n"
        "the first row the camera reads out, the top of the frame as the PNG shows it\n"
        "(ROWORDER = 'TOP-DOWN'); FITS dates are UTC.\n\nOptions:\n";
    for (const OptionRule& rule : kOptions) {
        if (rule.help == nullptr)
            continue;
        std::string left = "  ";
        left += rule.shortName != 0 ? std::string("-") + rule.shortName + ", " : std::string("    ");
        left += std::string("--") + rule.longName;
        if (rule.valueName != nullptr)
            left += std::string(" ") + rule.valueName;
        // At least two blanks separate an option from its help. "--abort-after SECONDS" is the
        // longest entry, 27 characters with its indent, and just reaches column 29; a longer one
        // would push its own first help line to the right.
        left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
        text += left;
        // Line breaks in a help text are followed by blanks up to the help column, so its further
        // lines stay aligned.
        for (const char* c = rule.help; *c != 0; ++c) {
            text += *c;
            if (*c == '\n')
                text.append(kHelpColumn, ' ');
        }
        text += '\n';
    }
    text += "\nExit status: 0 done, 2 bad command line, 3 plug-in not loaded or incomplete,\n"
            "4 camera not opened, 5 setting refused, 6 readout failed, 7 file not written.\n";
    return text;
}

// Consumes the pattern from the front, one plain character or one {field} at a time. An opening
// brace is always taken together with its closing one, so a '}' met at the front is a stray and
// refuses the pattern.
std::optional<std::string> expandNamePattern(std::string_view pattern, int32_t n, bool dark)
{
    constexpr std::string_view kForbidden = "<>:\"/\\|?*";
    std::string name;
    while (!pattern.empty()) {
        const char c = pattern.front();
        if (c == '}')
            return std::nullopt;
        if (c != '{') {
            // Without the cast, a byte above 0x7F would be negative where char is signed, and
            // accented letters would be refused as control characters.
            if (kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            name += c;
            pattern.remove_prefix(1);
            continue;
        }
        const std::size_t close = pattern.find('}');
        if (close == std::string_view::npos)
            return std::nullopt;
        // In "{n:03}" the closing brace is at 5, so the field is the 4 characters "n:03", and its
        // width text below is "3".
        const std::string_view field = pattern.substr(1, close - 1);
        pattern.remove_prefix(close + 1);
        if (field == "type") {
            name += dark ? "dark" : "light";
        } else if (field == "n" || field.starts_with("n:0")) {
            const std::string_view widthText = field == "n" ? "1" : field.substr(3);
            const auto width = parseInt(widthText);
            // "{n:0}" leaves an empty width and "{n:012}" a width of 12: both are refused.
            if (!width || *width < 1 || *width > 9)
                return std::nullopt;
            // The width is a minimum: at width 3, frame 7 becomes "007" and frame 1000 keeps its
            // four digits.
            std::string digits = std::to_string(n);
            if (digits.size() < static_cast<std::size_t>(*width))
                digits.insert(0, *width - digits.size(), '0');
            name += digits;
        } else {
            return std::nullopt;
        }
    }
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return std::nullopt;   // Windows drops a trailing dot or blank from a file name
    return name;
}
