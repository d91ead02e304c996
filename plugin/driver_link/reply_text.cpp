/*
 * Searches reply texts without copying: the extracted value is a view that the caller's text must
 * outlive.
 */
#include "driver_link/reply_text.h"

namespace orvantelle {

namespace {
bool isCutCharacter(char c)
{
    // Unsigned, so that codes above 127 are not negative and trimmed too.
    return static_cast<unsigned char>(c) <= 32;
}
}

std::string_view ExtractReplyValue(std::string_view text, int cuts)
{
    for (int cut = 0; cut < cuts; ++cut) {
        const size_t equals = text.find('=');
        // Without another "=" a cut changes nothing: two cuts on "A=5" still give "5".
        if (equals != std::string_view::npos)
            text.remove_prefix(equals + 1);
    }
    while (!text.empty() && isCutCharacter(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isCutCharacter(text.back()))
        text.remove_suffix(1);
    return text;
}

int findFirstKey(std::string_view text, const std::string_view* keys, int keyCount)
{
    // The order of the keys decides, not their position in the text.
    for (int k = 0; k < keyCount; ++k)
        if (text.find(keys[k]) != std::string_view::npos)
            return k;
    return -1;
}
}   // namespace orvantelle
