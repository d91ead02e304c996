#include "trace/trace_format.h"

namespace {
void appendTwoDigits(std::string& out, int value)
{
    if (value < 0 || value > 99)
        value = 0;
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}
}

std::string formatTraceLine(int hour, int minute, int second, std::string_view text)
{
    std::string line;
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
