#include <algorithm>

#include "capture/plan/capture_option_rules.h"
#include "capture/plan/capture_options.h"

namespace orvantelle {

std::string captureUsage(std::string_view program)
{
    constexpr std::size_t kHelpColumn = 29;
    std::string text = "Usage: " + std::string(program)
        + " [OPTION]...\n"
          "Takes frames through the camera plug-in PluginOrvantelle.dll, as an imaging program\n"
          "does, and writes each as NAME.fits with a preview NAME.png. Row 1 of a FITS image is\n"
          "the first row the camera reads out, the top of the frame as the PNG shows it\n"
          "(ROWORDER = 'TOP-DOWN'); FITS dates are UTC. A frame's files are written while the\n"
          "next one exposes, each under a temporary name that it trades for its own only once\n"
          "complete; a file that cannot be written stops the run. Ctrl+C stops the exposure in\n"
          "progress and keeps the frames already read out; a second Ctrl+C ends at once.\n"
          "No CCD-TEMP is written: the plug-in answers the same temperature whatever the\n"
          "sensor's, so no reading of it could be trusted.\n\nOptions:\n";
    for (const OptionRule& rule : captureOptionRules()) {
        if (rule.help == nullptr)
            continue;
        std::string left = "  ";
        left += rule.shortName != 0 ? std::string("-") + rule.shortName + ", " : std::string("    ");
        left += std::string("--") + rule.longName;
        if (rule.valueName != nullptr)
            left += std::string(" ") + rule.valueName;
        left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
        text += left;
        for (const char* c = rule.help; *c != 0; ++c) {
            text += *c;
            if (*c == '\n')
                text.append(kHelpColumn, ' ');
        }
        text += '\n';
    }
    text += "\nA plan file has one step a line: the type, the exposure time in seconds (none for\n"
            "a bias), xN for N frames, binN for the binning, and settings as KEY=VALUE with\n"
            "the names of the options binning to name, each once; a quoted value may hold\n"
            "blanks, and # starts a comment. A line 'repeat N' takes the steps N times. Every\n"
            "line is checked before the first exposure, and every bad one reported. The\n"
            "options of the command line apply to every step that does not set its own.\n"
            "    repeat 3\n"
            "    light 30 x10 bin1 window=1,1,768,512 object=\"M 42\" filter=L\n"
            "    dark 30 x10\n"
            "    bias x20\n"
            "    flat 2 x10 filter=L\n";
    text += "\nExit status: 0 done, 2 bad command line or plan, 3 plug-in not loaded or\n"
            "incomplete, 4 camera not opened, 5 setting refused, 6 readout failed, 7 file not\n"
            "written (or would replace one, or no room for one), 8 interrupted, 9 an\n"
            "--after-frame command failed with --after-frame-stops.\n";
    return text;
}
}   // namespace orvantelle
