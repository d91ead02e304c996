/*
 * Builds the text of the two help screens as strings and leaves the printing to the caller. The
 * main help starts from a fixed introduction, then walks the groups in order, looks each long name
 * up in the table of option rules and lays out the rule it finds as one entry. The wording of an
 * entry comes from the rules, while the groups decide only which options are shown and in what
 * order. The plan help is one fixed text, independent of both. Nothing here keeps state between
 * calls.
 */
#include <algorithm>

#include "capture/plan/capture_option_rules.h"
#include "capture/plan/capture_options.h"

namespace orvantelle {

namespace {

// Help starts after this many characters, which leaves 79 - 29 = 50 for its words on each line.
constexpr std::size_t kHelpColumn = 29;
constexpr std::size_t kWidth = 79;   // an 80th column would wrap on some consoles

// Lays out one entry, ending in a line break. rule.help must not be null, which captureUsage
// checks before it calls.
std::string optionHelp(const OptionRule& rule)
{
    std::string left = "  ";
    // Both branches add four characters, so the long names line up with or without a short one.
    left += rule.shortName != 0 ? std::string("-") + rule.shortName + ", " : std::string("    ");
    left += std::string("--") + rule.longName;
    if (rule.valueName != nullptr)
        left += std::string(" ") + rule.valueName;
    // A name too long for the column gets the help on the next line.
    if (left.size() + 2 > kHelpColumn)
        left += "\n";
    // Up to 27 characters are padded to 29, so at least two blanks part name and help. From 28 on,
    // the line break stays and 29 blanks follow it.
    left.resize(left.back() == '\n' ? left.size() + kHelpColumn : kHelpColumn, ' ');
    // The help's words, wrapped anew to the columns left of 80: its own line breaks are only
    // where the text was cut in the source.
    std::string text = left;
    // The same start in both cases, since a name on its own line is followed by the full indent.
    std::size_t column = kHelpColumn;
    std::string_view words = rule.help;
    bool first = true;
    while (!words.empty()) {
        const std::size_t start = words.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        words.remove_prefix(start);
        // The last word has no blank after it: find_first_of gives npos, and min turns that into
        // the rest of the text.
        const std::size_t end = std::min(words.find_first_of(" \n"), words.size());
        const std::string_view word = words.substr(0, end);
        words.remove_prefix(end);
        // The 1 is the blank before the word: at column 70 a word of 8 fits (79) and one of 9
        // wraps. A word longer than 50 is not split and runs past the width.
        if (!first && column + 1 + word.size() > kWidth) {
            text += "\n" + std::string(kHelpColumn, ' ');
            column = kHelpColumn;
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        first = false;
    }
    return text + '\n';
}

}   // namespace

// Names must equal the rules' long names exactly, without dashes. An option in no group does not
// appear in --help.
std::vector<UsageGroup> captureUsageGroups()
{
    return {
        {"Frames", {"type", "dark", "exposure", "frames", "binning", "window", "flat-adu", "plan"}},
        {"Header",
         {"object", "observer", "telescope", "filter", "focal-length", "aperture", "site-lat", "site-long", "site-elev",
          "ra", "dec", "header"}},
        {"Naming and output", {"output", "name", "overwrite", "resume", "json"}},
        {"The run", {"repeat", "delay", "start-at", "abort-after", "config", "plugin", "version", "help", "help-plan"}},
        {"Commands around the frames (hooks)",
         {"before-step", "before-step-stops", "before-frame", "before-frame-stops", "after-frame",
          "after-frame-stops"}},
    };
}

std::string captureUsage(std::string_view program)
{
    // This introduction does not pass through the wrapping of optionHelp, so its lines must be
    // broken by hand to stay within 80 columns.
    std::string text = "Usage: " + std::string(program)
        + " [OPTION]...\n"
          "Takes frames through the camera plug-in PluginOrvantelle.dll, as an imaging\n"
          "program does, and writes each as NAME.fits with a preview NAME.png. FITS dates\n"
          "are UTC; row 1 is the top of the frame (ROWORDER = 'TOP-DOWN'). A light frame's\n"
          "stars are counted and measured (STARCNT, HFR). A frame's files are written\n"
          "while the next one exposes; a file that cannot be written stops the run.\n"
          "Ctrl+C stops the exposure in progress, or the command or wait in progress,\n"
          "and keeps the frames already read out; a second Ctrl+C ends at once.\n"
          "--help-plan tells of plan files and exit statuses; docs/capture.md of all.\n";
    const std::span<const OptionRule> rules = captureOptionRules();
    for (const UsageGroup& group : captureUsageGroups()) {
        text += std::string("\n") + group.title + ":\n";
        for (std::string_view name : group.options) {
            const auto rule =
                std::find_if(rules.begin(), rules.end(), [&](const OptionRule& r) { return name == r.longName; });
            // A name without a rule, or a rule without help, is passed over silently.
            if (rule != rules.end() && rule->help != nullptr)
                text += optionHelp(*rule);
        }
    }
    return text;
}

std::string capturePlanHelp()
{
    // The text repeats by hand what parsePlan and parseLine accept, so a change to either belongs
    // here too. The sample plan takes 10 + 10 + 20 + 10 = 50 frames a cycle, 150 with its repeat
    // of 3; its flat needs no seconds because flat-adu is set.
    return "A plan file has one step a line: the type, the exposure time in seconds (none\n"
           "for a bias, nor for a flat with flat-adu=ADU), xN for N frames, binN for the\n"
           "binning, and settings as KEY=VALUE with the names of the options of a step\n"
           "(binning, window, flat-adu, the header's and name), each once; a quoted value\n"
           "may hold blanks, and # starts a comment. A line 'repeat N' takes the steps N\n"
           "times. Every line is checked before the first exposure, and every bad one\n"
           "reported. The options of the command line apply to every step that does not\n"
           "set its own.\n"
           "    repeat 3\n"
           "    light 30 x10 bin1 window=1,1,768,512 object=\"M 42\" filter=L\n"
           "    dark 30 x10\n"
           "    bias x20\n"
           "    flat x10 filter=L flat-adu=20000\n"
           "\n"
           "--resume counts the FITS images each step already has in the output folder by\n"
           "the step's names, in the plan's order: run the same command again after an\n"
           "interrupt, and only the missing frames are taken.\n"
           "\n"
           "Exit status: 0 done, 2 bad command line or plan, 3 plug-in not loaded or\n"
           "incomplete, 4 camera not opened, 5 setting refused (a flat panel too bright\n"
           "or too dim included), 6 readout failed, 7 file not written (or would replace\n"
           "one, or no room for one), 8 interrupted, 9 a command before or after a frame\n"
           "failed with its -stops switch.\n";
}
}   // namespace orvantelle
