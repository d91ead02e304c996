#include "trace/trace_format.h"

namespace orvantelle {

namespace {
void appendTwoDigits(std::string& out, int value)
{
    // A value outside two digits prints as 00, which keeps the time column's width fixed.
    if (value < 0 || value > 99)
        value = 0;
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}
}

std::string formatTraceLine(int hour, int minute, int second, std::string_view text)
{
    std::string line;
    // 11 is eight for the time, one blank and two for CR LF.
    line.reserve(11 + text.size());
    appendTwoDigits(line, hour);
    line.push_back(':');
    appendTwoDigits(line, minute);
    line.push_back(':');
    appendTwoDigits(line, second);
    line.push_back(' ');
    line.append(text);
    line.append("\r\n");
    return line;
}

std::string hexText(uint64_t value)
{
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string text = "0x";
    while (n > 0)
        text.push_back(digits[--n]);
    return text;
}
}   // namespace orvantelle
