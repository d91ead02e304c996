/*
 * Reads the texts of a command block and finds values in them, for code on the driver's side of
 * the protocol. A block goes through commandWords into views, findParameter picks a value out of
 * them by key, and the two parsers turn such a value into a number. Nothing is copied on that
 * path, so the block must outlive the views.
 */
#include "interface/driver_protocol.h"

#include <algorithm>

#include "interface/driver_contract.h"

namespace orvantelle {

namespace protocol {
namespace {

// Unlike std::isdigit, this ignores the locale and is defined for negative chars too.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

const Command* commandNamed(std::string_view name)
{
    for (const Command* c : kCommands)
        if (name == c->name)
            return c;
    return nullptr;
}

std::string keyValue(std::string_view key, std::string_view value)
{
    return std::string(key) + " = " + std::string(value);
}

std::string keyValue(std::string_view key, int64_t value) { return keyValue(key, std::to_string(value)); }

std::vector<std::string_view> commandWords(const DriverBlock* command)
{
    std::vector<std::string_view> words;
    if (command == nullptr)
        return words;
    // The count comes from the caller and is signed: -1 gives no words, and 500 gives 100, so the
    // loop stays within the array.
    const int count = std::clamp<int32_t>(command->count, 0, kMaxBlockStrings);
    for (int i = 0; i < count; ++i)
        words.emplace_back(command->text[i] != nullptr ? command->text[i] : "");
    return words;
}

std::optional<std::string_view> findParameter(std::span<const std::string_view> parameters, std::string_view key)
{
    for (std::string_view p : parameters) {
        const size_t eq = p.find('=');
        // "Exposure  = 2500" gives the key "Exposure" and the value "2500". A text ending at its
        // "=" gives an empty value, which is not the same as none.
        if (eq != std::string_view::npos && trimBlanks(p.substr(0, eq)) == key)
            return trimBlanks(p.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<uint64_t> parseUnsigned(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap unnoticed. After
        // 1844674407370955161 a last digit 5 still fits, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<int64_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    // Takes off one sign only; a lone "-" or "+-5" is then refused by parseUnsigned.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::optional<uint64_t> magnitude = parseUnsigned(text);
    if (!magnitude)
        return std::nullopt;
    constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
    // The negative side reaches one further, to 2^63.
    if (*magnitude > kLargest + (negative ? 1 : 0))
        return std::nullopt;
    // 2^63 has no positive int64_t to negate, so INT64_MIN is returned by name.
    if (negative)
        return *magnitude == kLargest + 1 ? INT64_MIN : -static_cast<int64_t>(*magnitude);
    return static_cast<int64_t>(*magnitude);
}

}   // namespace protocol
}   // namespace orvantelle
