// The duration written in the "TimeDone" trace line.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "driver_link/duration_format.h"

namespace orvantelle {

namespace {
// The exact decimal text of ms ÷ 1000, built from the integer: the oracle for every count.
std::string exactSeconds(int64_t ms, const std::string& separator)
{
    std::string text = ms < 0 ? "-" : "";
    const int64_t magnitude = ms < 0 ? -ms : ms;
    text += std::to_string(magnitude / 1000);
    std::string fraction = std::to_string(1000 + magnitude % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += separator + fraction;
    return text;
}
}

TEST(DurationFormat, Cases)
{
    struct Case { double seconds; const char* separator; const char* want; };
    const Case cases[] = {
        {1.5, ".", "1.5"},
        {5.0, ".", "5"},
        {0.001, ".", "0.001"},
        {-0.25, ".", "-0.25"},
        {0.0, ".", "0"},
        {-0.0, ".", "0"},
        {1.5, ",", "1,5"},
        {5.0, ",", "5"},
        {1.5, "", "15"},                 // an empty separator is the caller's to avoid
        {0.1 + 0.2, ".", "0.3"},         // 15 significant digits hide the binary remainder
        {2.0 / 3.0, ".", "0.666666666666667"},
        {123456789012.345, ".", "123456789012.345"},
        {99999999999999.9, ".", "99999999999999.9"},
        {0.0001, ".", "0.0001"},
        {0.00001, ".", "1e-05"},         // out of any millisecond count's reach
        {1e15, ".", "1e+15"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDuration(c.seconds, c.separator), c.want) << c.seconds << " with \"" << c.separator << '"';
}

TEST(DurationFormat, EveryMillisecondCountReadsExactly)
{
    // "TimeDone" carries a signed 32-bit count; whatever it is, the text is the exact quotient.
    std::mt19937 random(1500);
    std::uniform_int_distribution<int32_t> pick(INT32_MIN, INT32_MAX);
    std::vector<int64_t> counts = {0, 1, -1, 999, 1000, 1001, 1500, -250, 5000, 60000, INT32_MAX, INT32_MIN, 10, 100, 120};
    for (int i = 0; i < 50000; ++i)
        counts.push_back(i % 2 ? pick(random) : pick(random) % 100000);
    for (const char* separator : {".", ","})
        for (int64_t ms : counts)
            ASSERT_EQ(formatDuration(double(ms) / 1000, separator), exactSeconds(ms, separator)) << ms << " ms";
}
}   // namespace orvantelle
