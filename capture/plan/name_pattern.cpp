/*
 * Parses a name pattern into pieces and expands the pieces into a frame's name. parseNamePattern
 * refuses characters that a Windows file name cannot hold in the pattern's own text, whereas
 * expandStem replaces them in the tokens' values, which are known only for each frame. expandStem
 * gives a stem with the number's places open, and numberedName fills them, so one stem can be
 * tried with many numbers. outsideDeviceNames works on a finished name, since a value or number
 * may complete a device's name.
 */
#include "capture/plan/name_pattern.h"

#include <algorithm>
#include <cstdio>

#include "capture/util/camera_limits.h"
#include "capture/util/number_text.h"

namespace orvantelle {

namespace {

struct TokenName {
    std::string_view text;
    NameToken token;
};

// nameTokenList prints the tokens in this order. The entry "n" stands for the plain {n};
// parseNamePattern handles a width before it looks here.
constexpr TokenName kTokens[] = {
    {"type", NameToken::Type},         {"filter", NameToken::Filter}, {"object", NameToken::Object},
    {"exposure", NameToken::Exposure}, {"bin", NameToken::Binning},   {"date", NameToken::Date},
    {"time", NameToken::Time},         {"n", NameToken::Number},
};

constexpr std::string_view kForbidden = "<>:\"/\\|?*";
// What an empty token takes with it: one of these, before it (or after it at the start).
constexpr std::string_view kSeparators = "_-. ";
// Names Windows gives to devices, with or without an extension.
constexpr std::string_view kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                             "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                             "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from being negative where char is signed
// and so passing for control characters.
bool forbidden(char c) { return kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20; }

std::string characterText(char c)
{
    if (static_cast<unsigned char>(c) >= 0x20)
        return std::string("'") + c + "'";
    char text[40];
    std::snprintf(text, sizeof text, "the control character 0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    return text;
}

// The width is a minimum: 7 at width 3 gives "007", and 1234 stays "1234".
std::string numberText(int32_t n, int width)
{
    std::string digits = std::to_string(n);
    if (digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

// An empty result tells expandStem to drop the token with its separator.
std::string tokenValue(NameToken token, const FrameNameValues& v)
{
    switch (token) {
    case NameToken::Type:
        return std::string(frameTypeInfo(v.type).word);
    case NameToken::Filter:
        return v.filter;
    case NameToken::Object:
        return v.object;
    case NameToken::Exposure:
        return v.exposureSeconds ? formatSeconds(*v.exposureSeconds) + "s" : std::string();
    case NameToken::Binning:
        return std::to_string(v.binning) + "x" + std::to_string(v.binning);
    case NameToken::Date:
        // The date is the night's but {time} is the clock's: a frame begun at 01:00 on the 6th has
        // the 5th's date and the time 010000.
        return nightDate(v.start);
    case NameToken::Time: {
        char text[16];
        std::snprintf(text, sizeof text, "%02d%02d%02d", v.start.hour % 100, v.start.minute % 100,
                      v.start.second % 100);
        return text;
    }
    case NameToken::Number:
        // expandStem takes the number's token before it gets here, and numberedName writes the
        // number.
        break;
    }
    return {};
}

}   // namespace

// Puts the same n in each place: parts "a_", "_b" and "" with widths 3 and 1 give "a_007_b7" for
// 7.
std::string numberedName(const NameStem& stem, int32_t n)
{
    std::string name = stem.parts[0];
    for (std::size_t i = 0; i < stem.widths.size(); ++i)
        name += numberText(n, stem.widths[i]) + stem.parts[i + 1];
    return name;
}

// Builds the stem from left to right, dropping one separator with an empty token. In
// "{object}_{filter}_{n:03}" with object M31 and no filter, the "_" after M31 is taken back and
// the next one stays, so the parts are "M31_" and "". In "{filter}_{object}" the empty filter
// begins the name, so the "_" after it is skipped.
std::optional<NameStem> expandStem(const NamePattern& pattern, const FrameNameValues& values)
{
    NameStem stem;
    bool empty = true;                // nothing written yet
    bool dropNextSeparator = false;   // an empty token began the name
    bool endsWithSeparator = false;   // the last character is a pattern's separator
    auto note = [&](char c) {
        if (stem.replaced.find(c) == std::string::npos)
            stem.replaced += c;
    };
    for (const NamePiece& piece : pattern.pieces) {
        std::string_view literal = piece.literal;
        if (dropNextSeparator && !literal.empty()) {
            if (kSeparators.find(literal.front()) != std::string_view::npos)
                literal.remove_prefix(1);
            dropNextSeparator = false;
        }
        if (!literal.empty()) {
            stem.parts.back() += literal;
            empty = false;
            endsWithSeparator = kSeparators.find(literal.back()) != std::string_view::npos;
        }
        if (!piece.token)
            continue;
        if (*piece.token == NameToken::Number) {
            stem.widths.push_back(piece.width);
            // Opens the part after the number, which keeps parts one longer than widths.
            stem.parts.emplace_back();
            empty = false;
            // The new part is empty, so an empty token that follows must not call pop_back on it.
            endsWithSeparator = false;
            continue;
        }
        std::string value = tokenValue(*piece.token, values);
        if (value.empty()) {
            if (endsWithSeparator)
                stem.parts.back().pop_back();
            else if (empty)
                dropNextSeparator = true;
            // An empty token takes one separator at most; a second empty token right after it
            // takes no more.
            endsWithSeparator = false;
            continue;
        }
        // An object "a/b" becomes "a_b", and '/' is noted once however often it occurs.
        for (char& c : value) {
            if (forbidden(c)) {
                note(c);
                c = '_';
            }
        }
        stem.parts.back() += value;
        empty = false;
        // A separator that ends a value belongs to the value, so a later empty token leaves it.
        endsWithSeparator = false;
    }
    if (empty)
        return std::nullopt;
    // Windows drops a trailing dot or blank from a file name: only a token's value can leave one.
    std::string& tail = stem.parts.back();
    // The tail is empty when the name ends in a number, which needs no change.
    if (!tail.empty() && (tail.back() == '.' || tail.back() == ' ')) {
        note(tail.back());
        tail.back() = '_';
    }
    return stem;
}

// Compares the whole part before the first dot, without its trailing blanks and whatever its case:
// "con .x" becomes "con_ .x", while "console" stays. `changed` is set on each call.
std::string outsideDeviceNames(std::string name, bool& changed)
{
    std::size_t end = name.find('.');
    if (end == std::string::npos)
        end = name.size();
    std::size_t base = end;
    while (base > 0 && name[base - 1] == ' ')
        --base;
    std::string upper = name.substr(0, base);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    changed = std::find(std::begin(kDeviceNames), std::end(kDeviceNames), upper) != std::end(kDeviceNames);
    if (changed)
        name.insert(base, "_");
    return name;
}

// Expects at least one character; FrameNamer::next asks only when something was replaced. Three
// give "':', '/' and '|' replaced by '_'".
std::string replacedCharactersText(const std::string& characters)
{
    std::string text;
    for (std::size_t i = 0; i < characters.size(); ++i)
        text += (i == 0 ? "" : i + 1 == characters.size() ? " and " : ", ") + characterText(characters[i]);
    return text + " replaced by '_'";
}

bool NamePattern::numbered() const
{
    return std::any_of(pieces.begin(), pieces.end(),
                       [](const NamePiece& p) { return p.token && *p.token == NameToken::Number; });
}

std::string nameTokenList()
{
    std::string list;
    for (const TokenName& t : kTokens)
        list += (list.empty() ? "{" : ", {") + std::string(t.text) + "}";
    return list + " and {n:03}";
}

// Eats the text from the front. Literal characters gather in `piece` until a token closes it, so
// "a_{type}b" gives "a_" with the token type, then "b" without one. Braces cannot be escaped.
ParsedNamePattern parseNamePattern(std::string_view text)
{
    const auto refuse = [](std::string why) { return ParsedNamePattern{std::nullopt, std::move(why)}; };
    if (text.empty())
        return refuse("the pattern is empty");
    NamePattern pattern;
    NamePiece piece;
    while (!text.empty()) {
        const char c = text.front();
        // A '}' that closes a token is removed with its field, so one met here has no '{'.
        if (c == '}')
            return refuse("a '}' without its '{'");
        if (c != '{') {
            if (forbidden(c))
                return refuse("a Windows file name cannot hold " + characterText(c));
            piece.literal += c;
            text.remove_prefix(1);
            continue;
        }
        const std::size_t close = text.find('}');
        if (close == std::string_view::npos)
            return refuse("a '{' without its '}'");
        const std::string_view field = text.substr(1, close - 1);
        // Copied with its braces, to be quoted in a refusal.
        const std::string written(text.substr(0, close + 1));
        text.remove_prefix(close + 1);
        if (field.starts_with("n:")) {
            const std::string_view digits = field.substr(2);
            const auto width = parseInt32(digits);
            // Exactly a 0 and a digit from 1 to 9: {n:3}, {n:00} and {n:010} are refused. The size
            // is tested first, so digits[0] exists.
            if (digits.size() != 2 || digits[0] != '0' || !width || *width < 1)
                return refuse("the number's width " + written + " is written {n:01} to {n:09}");
            piece.token = NameToken::Number;
            piece.width = *width;
        } else {
            // The match is exact, so "{Type}" is unknown. A plain {n} is found here and keeps the
            // default width of 1.
            const auto known = std::find_if(std::begin(kTokens), std::end(kTokens),
                                            [&](const TokenName& t) { return t.text == field; });
            if (known == std::end(kTokens))
                return refuse("unknown token " + written + " (the tokens are " + nameTokenList() + ")");
            piece.token = known->token;
        }
        pattern.pieces.push_back(std::move(piece));
        // Starts afresh after the move, so that no token or width carries over to the next piece.
        piece = NamePiece();
    }
    // Only text after the last token is left here; a pattern that ends in a token has no tail
    // piece.
    if (!piece.literal.empty()) {
        if (piece.literal.back() == '.' || piece.literal.back() == ' ')
            return refuse("a Windows file name cannot end in a dot or a blank");
        pattern.pieces.push_back(std::move(piece));
    }
    return {std::move(pattern), {}};
}

// Before noon it steps back one day: 2024-03-01 at 01:00 gives "2024-02-29", and 2024-01-01 at
// 03:00 gives "2023-12-31".
std::string nightDate(const LocalTime& t)
{
    int year = t.year, month = t.month, day = t.day;
    // --day runs only when the hour is before 12, so an afternoon's date stays as it is.
    if (t.hour < 12 && --day < 1) {
        if (--month < 1) {
            month = 12;
            --year;
        }
        constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Uses the year after any step back, the one the new month belongs to.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}
}   // namespace orvantelle
