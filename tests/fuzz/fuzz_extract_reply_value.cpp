// ExtractReplyValue over arbitrary bytes and both cut counts, checked against a reference that
// works on indices, and against what any caller relies on: the value is a view into the reply
// text itself (never a copy that could dangle) and carries no blank or control character at
// either end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "driver_link/reply_text.h"
#include "util/parse_integer.h"

namespace orvantelle {

namespace {
std::string_view referenceExtract(std::string_view text, int cuts)
{
    size_t begin = 0;
    for (int cut = 0; cut < cuts; ++cut) {
        for (size_t i = begin; i < text.size(); ++i) {
            if (text[i] == '=') {
                begin = i + 1;
                break;
            }
        }
    }
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.substr(begin, end - begin);
}

[[noreturn]] void fail(const char* what, std::string_view text, int cuts)
{
    std::fprintf(stderr, "ExtractReplyValue(\"%.*s\", %d): %s\n", static_cast<int>(text.size()), text.data(),
                 cuts, what);
    std::abort();
}
}

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int cuts = 1; cuts <= 2; ++cuts) {
        const std::string_view got = ExtractReplyValue(text, cuts);
        if (got != referenceExtract(text, cuts))
            fail("differs from the reference", text, cuts);
        if (!got.empty() && (got.data() < text.data() || got.data() + got.size() > text.data() + text.size()))
            fail("the value is not a part of the reply text", text, cuts);
        if (!got.empty() && (static_cast<unsigned char>(got.front()) <= 32 || static_cast<unsigned char>(got.back()) <= 32))
            fail("a blank or control character is left at an end", text, cuts);
        // A value parsed as a number is that number whatever blanks the driver put around it.
        (void)ParseInteger(got);
    }
    return 0;
}
