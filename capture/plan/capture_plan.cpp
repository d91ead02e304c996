#include "capture/plan/capture_plan.h"

#include <optional>
#include <set>

#include "capture/util/number_text.h"

namespace orvantelle {

namespace {

struct Words {
    std::vector<std::string> words;
    std::string error;
};

// Blank-separated words (space, tab, CR); double quotes group blanks into a word and are not part of it.
Words splitWords(std::string_view line)
{
    Words out;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : line) {
        if (!quoted && c == '#')
            break;
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
            continue;
        }
        // CR is a blank, as at the end of a line of a Windows file: inside a word it parts it
        // rather than vanish ("rep\reat" is no "repeat"), and a quoted text keeps it, for the
        // setting to refuse.
        if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord)
                out.words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        word += c;
        inWord = true;
    }
    if (quoted)
        out.error = "a quote is not closed";
    else if (inWord)
        out.words.push_back(std::move(word));
    return out;
}

// Seconds in a plan line: a number that starts with a digit or a point, so that "-5" reads as
// a mistake and not as a time the camera will refuse.
std::optional<double> seconds(std::string_view text)
{
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
        return std::nullopt;
    return parseNumber(text);
}

// The step of one line, or why the line is not one.
std::string parseLine(const std::vector<std::string>& words, StepSettings& step)
{
    const auto type = parseFrameType(words[0]);
    if (!type)
        return "'" + words[0] + "' is not a frame type (light, dark, bias or flat)";
    step.type = *type;
    step.exposureSeconds.reset();
    step.frames = 1;
    bool counted = false;
    std::string_view secondsWord;
    std::string_view binningWord;
    // A setting given twice is a slip (filter=L where filter=R was meant): no one of them wins.
    // header= adds a card each time: only its keyword counts.
    std::set<std::string_view> keys;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (const std::size_t eq = word.find('='); eq != std::string_view::npos) {
            const std::string_view key = word.substr(0, eq);
            const std::string_view once = key == "header" ? word.substr(0, word.find('=', eq + 1)) : key;
            if (!keys.insert(once).second)
                return (key == "header" ? "the card " + std::string(once.substr(eq + 1)) : std::string(key))
                    + " is given twice in the line";
            if (key == "binning" && !binningWord.empty())
                return "the binning is given twice, as " + std::string(binningWord) + " and " + words[i];
            if (key == "binning")
                binningWord = word;
            if (const std::string error = applyPlanSetting(step, key, word.substr(eq + 1)); !error.empty())
                return error;
        } else if (const auto s = seconds(word)) {
            if (step.exposureSeconds)
                return "two exposure times, " + std::string(secondsWord) + " and " + words[i];
            step.exposureSeconds = *s;
            secondsWord = word;
        } else if (word.starts_with("x") && parseInt32(word.substr(1))) {
            const int32_t n = *parseInt32(word.substr(1));
            if (n < 1 || counted)
                return "bad frame count '" + words[i] + "' (xN, N from 1, once)";
            step.frames = n;
            counted = true;
        } else if (word.starts_with("bin") && parseInt32(word.substr(3))) {
            if (!binningWord.empty())
                return "the binning is given twice, as " + std::string(binningWord) + " and " + words[i];
            binningWord = word;
            step.binning = *parseInt32(word.substr(3));
        } else {
            return "'" + words[i] + "' is neither seconds, xN, binN nor KEY=VALUE";
        }
    }
    if (const std::string problem = stepProblem(step); !problem.empty())
        return problem;
    if (step.type != FrameType::Bias && !step.exposureSeconds && !step.levelledFlat())
        return "a " + std::string(frameTypeInfo(step.type).word) + " needs its exposure time in seconds, as in '"
            + std::string(frameTypeInfo(step.type).word) + " 30 x10'";
    return {};
}

}   // namespace

ParsedPlan parsePlan(std::string_view text, const StepSettings& defaults)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    ParsedPlan plan;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        const Words words = splitWords(line);
        std::string error = words.error;
        if (error.empty() && words.words.empty())
            continue;
        PlanStep step{defaults, lineNumber};
        if (error.empty() && words.words[0] == "repeat") {
            const auto n = words.words.size() == 2 ? parseInt32(words.words[1]) : std::nullopt;
            if (!n || *n < 1)
                error = "a repeat line is 'repeat N', N from 1";
            else if (plan.repeatLine != 0)
                error = "a second repeat line (the first is line " + std::to_string(plan.repeatLine) + ")";
            else {
                plan.repeat = *n;
                plan.repeatLine = lineNumber;
                continue;
            }
        }
        if (error.empty())
            error = parseLine(words.words, step.settings);
        if (!error.empty())
            plan.errors.push_back("plan line " + std::to_string(lineNumber) + ": " + error);
        else
            plan.steps.push_back(std::move(step));
    }
    if (!plan.errors.empty())
        plan.steps.clear();
    else if (plan.steps.empty())
        plan.errors.push_back("the plan holds no step");
    return plan;
}
}   // namespace orvantelle
