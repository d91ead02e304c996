#pragma once
// Reading values out of reply texts. Free of Windows headers.
#include <cstdint>
#include <string_view>

namespace orvantelle {

// Cuts up to and including the first "=" once per cut (1 or 2), then trims codes 0..32.
std::string_view ExtractReplyValue(std::string_view text, int cuts);

// The reply scan of one string: the index of the first key that occurs in it, or -1.
int findFirstKey(std::string_view text, const std::string_view* keys, int keyCount);
}   // namespace orvantelle
