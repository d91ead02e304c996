/*
 * Turns a name pattern and each frame's values into file names whose numbers go on from those
 * already in the folder. expandStem leaves the number's places open, and FrameNamer::next fills
 * them from a counter kept for each case-folded stem. The first use of a stem sets its counter
 * from the folder's names through highestExisting. Once a frame is in place, kept() adds its name
 * to the counter's range, which ranges() reports. next() has to come before kept(), which ignores
 * a key it does not know.
 */
#include "capture/plan/frame_names.h"

#include <algorithm>

#include "capture/util/number_text.h"

namespace orvantelle {

namespace {

// The extensions of a frame's files, whose numbers a run goes on after. Not a temporary .part
// file: it is never a frame, and the next write of its name replaces it.
constexpr std::string_view kFrameExtensions[] = {".fits", ".png", ".raw", ".host.json"};

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string foldCase(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), folded);
    return out;
}

// Only `text` is folded, so `end` has to be given in lower case.
bool endsWithFolded(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && foldCase(text.substr(text.size() - end.size())) == end;
}

}   // namespace

FrameNamer::FrameNamer(std::vector<std::string> existingFiles, bool continueNumbers) : continue_(continueNumbers)
{
    // With existing_ left empty, highestExisting finds nothing and each counter starts at 1.
    if (!continue_)
        return;
    for (std::string& file : existingFiles) {
        const std::string_view base = file;
        for (std::string_view extension : kFrameExtensions) {
            if (endsWithFolded(base, extension)) {
                // "M31_001.FITS" is stored as "m31_001". A frame's several files may store the
                // same base more than once, which does not change the highest number.
                existing_.push_back(foldCase(base.substr(0, base.size() - extension.size())));
                break;
            }
        }
    }
}

// Tries each leading run of digits after the first part as the number and accepts it only if the
// name rebuilt from it equals the whole base. With the parts "" and "5x", the base "125x" offers
// 1, 12 and 125; only 12 rebuilds it. Returns 0 and leaves `name` alone when nothing matches.
int32_t FrameNamer::highestExisting(const std::vector<std::string>& parts, const std::vector<int>& widths,
                                    std::string& name) const
{
    NameStem stem;
    stem.parts = parts;
    stem.widths = widths;
    const std::string prefix = foldCase(parts[0]);
    int32_t highest = 0;
    for (const std::string& base : existing_) {
        if (!base.starts_with(prefix))
            continue;
        // The digits where the first number stands; a number of fewer of them may be the one.
        std::size_t run = 0;
        // Nine digits at most: 999999999 still fits in int32_t, which the unchecked dereference of
        // parseInt32 below relies on.
        while (prefix.size() + run < base.size() && run < 9 && base[prefix.size() + run] >= '0'
               && base[prefix.size() + run] <= '9')
            ++run;
        for (std::size_t length = 1; length <= run; ++length) {
            const int32_t n = *parseInt32(std::string_view(base).substr(prefix.size(), length));
            // Rebuilding also checks the padding, the later parts and any repeated number. As
            // `highest` starts at 0, a file numbered 000 is not counted.
            if (n > highest && foldCase(numberedName(stem, n)) == base) {
                highest = n;
                name = numberedName(stem, n);
            }
        }
    }
    return highest;
}

std::optional<FrameNamer::Named> FrameNamer::next(const NamePattern& pattern, const FrameNameValues& values)
{
    const std::optional<NameStem> stem = expandStem(pattern, values);
    if (!stem)
        return std::nullopt;
    Named named;
    if (!stem->replaced.empty())
        named.replaced = replacedCharactersText(stem->replaced);
    // The key joins the folded parts with a \x01 and the width at each number's place. Patterns
    // and values cannot bring in a control character, so the mark is not mistaken for text, and
    // {n:02} and {n:03} count separately.
    std::string key;
    for (std::size_t i = 0; i < stem->parts.size(); ++i)
        key += foldCase(stem->parts[i]) + (i < stem->widths.size() ? "\x01" + std::to_string(stem->widths[i]) : "");
    // Has to be asked before counts_[key], which creates the entry.
    const bool fresh = counts_.find(key) == counts_.end();
    Count& count = counts_[key];
    if (fresh) {
        // The new entry is already in the map, so the first order is 1; entries are not erased, so
        // no two share an order.
        count.order = counts_.size();
        count.range.numbered = !stem->widths.empty();
        if (count.range.numbered)
            count.last = highestExisting(stem->parts, stem->widths, count.range.lastExisting);
    }
    named.key = key;
    if (stem->widths.empty()) {
        named.name = stem->parts[0];
    } else {
        // The number is used up here, whether or not kept() follows.
        named.number = ++count.last;
        named.name = numberedName(*stem, count.last);
    }
    bool device = false;
    // Checked on the finished name, because the number can complete a device's name: "com{n}" with
    // 1 gives "com1", which becomes "com1_".
    named.name = outsideDeviceNames(named.name, device);
    if (device)
        named.replaced += std::string(named.replaced.empty() ? "" : "; ") + "a Windows device name gets a '_'";
    return named;
}

void FrameNamer::kept(const Named& named)
{
    const auto found = counts_.find(named.key);
    if (found == counts_.end())
        return;
    Range& range = found->second.range;
    // The old count is tested, so only the first frame kept sets firstName.
    if (range.count++ == 0)
        range.firstName = named.name;
    range.lastName = named.name;
}

std::vector<FrameNamer::Range> FrameNamer::ranges() const
{
    // The map runs in key order, so the entries are sorted by `order` to give back the order of
    // first naming.
    std::vector<const Count*> inOrder;
    for (const auto& [key, count] : counts_) {
        if (count.range.count > 0)
            inOrder.push_back(&count);
    }
    std::sort(inOrder.begin(), inOrder.end(), [](const Count* a, const Count* b) { return a->order < b->order; });
    std::vector<Range> out;
    for (const Count* count : inOrder)
        out.push_back(count->range);
    return out;
}

// Looks at the .fits files alone, so a frame's preview or other files do not count it again. The
// number is found as in highestExisting, by rebuilding the name.
int32_t framesOfStem(const std::vector<std::string>& files, const NameStem& stem)
{
    const std::string prefix = foldCase(stem.parts[0]);
    int32_t count = 0;
    for (const std::string& file : files) {
        if (!endsWithFolded(file, ".fits"))
            continue;
        const std::string base = foldCase(std::string_view(file).substr(0, file.size() - 5));
        if (stem.widths.empty()) {
            count += base == prefix ? 1 : 0;
            continue;
        }
        if (!base.starts_with(prefix))
            continue;
        std::size_t run = 0;
        while (prefix.size() + run < base.size() && run < 9 && base[prefix.size() + run] >= '0'
               && base[prefix.size() + run] <= '9')
            ++run;
        for (std::size_t length = 1; length <= run; ++length) {
            const int32_t n = *parseInt32(std::string_view(base).substr(prefix.size(), length));
            if (n >= 1 && foldCase(numberedName(stem, n)) == base) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// The values left at their defaults still show where they are not empty: {bin} gives "1x1", while
// {filter}, {object} and {exposure} drop out.
std::optional<std::string> expandNamePattern(std::string_view pattern, int32_t n, FrameType type)
{
    const ParsedNamePattern parsed = parseNamePattern(pattern);
    if (!parsed.pattern)
        return std::nullopt;
    FrameNameValues values;
    values.type = type;
    const std::optional<NameStem> stem = expandStem(*parsed.pattern, values);
    if (!stem)
        return std::nullopt;
    return numberedName(*stem, n);
}

std::string runNamePattern(std::string_view pattern, int64_t frameCount)
{
    const ParsedNamePattern parsed = parseNamePattern(pattern);
    // A pattern that does not parse comes back unchanged. "flat" for 20 frames becomes
    // "flat_{n:03}", for one frame it stays "flat".
    if (!parsed.pattern || parsed.pattern->numbered() || frameCount <= 1)
        return std::string(pattern);
    return std::string(pattern) + "_{n:03}";
}

std::optional<std::vector<std::vector<std::string>>> frameNames(std::string_view pattern,
                                                                const std::vector<StepFrames>& steps)
{
    const ParsedNamePattern parsed = parseNamePattern(pattern);
    if (!parsed.pattern)
        return std::nullopt;
    // One namer serves all the steps, so steps with the same stem share a counter: 3 darks and
    // then 2 more get the numbers 1 to 3 and 4 to 5.
    FrameNamer namer({}, false);
    std::vector<std::vector<std::string>> names;
    for (const StepFrames& step : steps) {
        std::vector<std::string>& stepNames = names.emplace_back();
        FrameNameValues values;
        values.type = step.type;
        for (int32_t i = 0; i < step.count; ++i) {
            const auto named = namer.next(*parsed.pattern, values);
            if (!named)
                return std::nullopt;
            stepNames.push_back(named->name);
        }
    }
    return names;
}
}   // namespace orvantelle
