// The trace log's line: time stamp, one blank, the text byte for byte, CR LF.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "trace/trace_format.h"

namespace orvantelle {

// Hours, minutes and seconds are padded to two digits, so 9, 5, 3 gives 09:05:03. Leading and
// trailing blanks survive, and the byte E9 passes through without conversion.
TEST(TraceFormat, TimeStampBlankTextAndLineEnd)
{
    struct Case { int h, m, s; std::string_view text; std::string want; };
    const Case cases[] = {
        {14, 3, 7, "Send GetCCD_infos", "14:03:07 Send GetCCD_infos\r\n"},
        {9, 5, 3, "x", "09:05:03 x\r\n"},
        {0, 0, 0, "midnight", "00:00:00 midnight\r\n"},
        {23, 59, 59, "last", "23:59:59 last\r\n"},
        {10, 10, 10, "  blanks kept  ", "10:10:10   blanks kept  \r\n"},
        {12, 0, 0, "\"quotes\" and \\ stay", "12:00:00 \"quotes\" and \\ stay\r\n"},
        {12, 0, 0, "Nom = Cam\xE9ra", "12:00:00 Nom = Cam\xE9ra\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatTraceLine(c.h, c.m, c.s, c.text), c.want) << c.text;
}

TEST(TraceFormat, AnEmptyTextGivesTheStampAndTheBlank)
{
    const std::string line = formatTraceLine(8, 30, 0, "");
    EXPECT_EQ(line, "08:30:00 \r\n");
    // Eight for the stamp, one for the blank that stays even without text, two for CR LF.
    EXPECT_EQ(line.size(), 11u) << "nine characters and CR LF";
}

TEST(TraceFormat, LineBreaksAndZeroBytesInsideTheTextAreWrittenUnchanged)
{
    struct Case { std::string_view text; std::string want; };
    using namespace std::string_view_literals;
    // A text ending in CR LF still gets the line's own, so two follow each other. In the last case
    // a plain literal would end at the zero byte, hence the sv suffix and the explicit length: 9 +
    // 11 + 2 = 22.
    const Case cases[] = {
        {"first\r\nsecond", "01:02:03 first\r\nsecond\r\n"},   // only the first line is stamped
        {"a\nb", "01:02:03 a\nb\r\n"},
        {"a\rb", "01:02:03 a\rb\r\n"},
        {"ends with CR LF\r\n", "01:02:03 ends with CR LF\r\n\r\n"},
        {"zero\0inside"sv, std::string("01:02:03 zero\0inside\r\n", 22)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatTraceLine(1, 2, 3, c.text), c.want);
}

TEST(TraceFormat, HasNoLengthLimit)
{
    const std::string text(100000, 'r');
    const std::string line = formatTraceLine(1, 2, 3, text);
    // 9 + 100000 + 2 = 100011 bytes; a fixed buffer that cut the text would fail here.
    EXPECT_EQ(line.size(), 9 + text.size() + 2);
    EXPECT_EQ(line.substr(9, text.size()), text);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}
}   // namespace orvantelle
