// The trace line format over any time words and any text: two digits each for the hour, the
// minute and the second (a value outside 0 to 99 written as 00), the text byte for byte, CR LF.
// And the hexadecimal numbers of the trace's notes: "0x", upper-case digits, no leading zero,
// read back to the same value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "trace/trace_format.h"

namespace orvantelle {

namespace {
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "trace format: %s\n", what.c_str());
    std::abort();
}

std::string twoDigits(int value)
{
    if (value < 0 || value > 99)
        return "00";
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}
}

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Mostly a time of day, sometimes any int.
    auto word = [&in](int most) {
        return in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, most) : in.ConsumeIntegral<int>();
    };
    const int hour = word(23), minute = word(59), second = word(59);
    const uint64_t number = in.ConsumeIntegral<uint64_t>() >> in.ConsumeIntegralInRange<int>(0, 63);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const std::string line = formatTraceLine(hour, minute, second, text);
    const std::string want = twoDigits(hour) + ":" + twoDigits(minute) + ":" + twoDigits(second) + " " + text + "\r\n";
    if (line != want)
        fail("line for " + std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second)
             + " differs from the format");

    const std::string hex = hexText(number);
    if (hex.size() < 3 || hex.compare(0, 2, "0x") != 0 || (hex.size() > 3 && hex[2] == '0'))
        fail("hexText gave \"" + hex + "\"");
    uint64_t back = 0;
    for (size_t i = 2; i < hex.size(); ++i) {
        const char c = hex[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            fail("hexText gave \"" + hex + "\"");
        back = back * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (back != number)
        fail("hexText gave \"" + hex + "\" for " + std::to_string(number));
    return 0;
}
