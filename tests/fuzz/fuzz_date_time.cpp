// The date-time decode over arbitrary doubles (NaN, infinities, subnormals, huge values, values
// a hair from midnight), checked against a reference that rounds the exact product with 128-bit
// integers and converts days with a different calendar algorithm. Also: encoding a valid date
// and time from 1900 on and decoding it gives the same words back, and the millisecond rounding of
// exposure times agrees with the exact product.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "driver_link/date_time.h"

namespace orvantelle {

namespace {
using Int128 = __int128;

// value × factor rounded to nearest, halfway to even, on the exact product. factor is a whole
// number below 2^27, so mantissa × factor fits easily in 128 bits.
std::optional<int64_t> exactRounded(double value, int64_t factor)
{
    if (!std::isfinite(value))
        return std::nullopt;
    if (value == 0.0)
        return 0;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);    // [0.5, 1) × 2^exponent
    const Int128 mantissa = static_cast<Int128>(std::ldexp(fraction, 53));   // exact, 53 bits
    const int shift = exponent - 53;                                     // value = mantissa × 2^shift
    const Int128 product = mantissa * factor;
    Int128 q;
    if (shift >= 0) {
        if (shift > 40)
            return std::nullopt;   // beyond anything compared here
        q = product << shift;
    } else if (-shift > 100) {
        q = 0;
    } else {
        const int k = -shift;
        q = product >> k;
        const Int128 rest = product - (q << k);
        const Int128 half = static_cast<Int128>(1) << (k - 1);
        if (rest > half || (rest == half && (q & 1) != 0))
            ++q;
    }
    if (q > (static_cast<Int128>(1) << 62))
        return std::nullopt;
    const int64_t magnitude = static_cast<int64_t>(q);
    return value < 0 ? -magnitude : magnitude;
}

// Civil date from days since 1970-01-01 by eras of 400 years, shifted to begin in March.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

constexpr int64_t kDayZeroFromEpoch = -25569;   // 1899-12-30 counted from 1970-01-01

DateTimeWords referenceDecode(double value)
{
    DateTimeWords w;
    if (!std::isfinite(value) || std::fabs(value) >= 2147483648.0)
        return w;
    const int64_t count = *exactRounded(value, kMillisecondsPerDay);
    const int64_t days = count / kMillisecondsPerDay;
    const int64_t ms = std::llabs(count % kMillisecondsPerDay);
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days + kDayZeroFromEpoch, y, m, d);
    if (y >= 1 && y <= 65535) {
        w.year = static_cast<uint16_t>(y);
        w.month = static_cast<uint16_t>(m);
        w.day = static_cast<uint16_t>(d);
    }
    w.hour = static_cast<uint16_t>(ms / 3600000);
    w.minute = static_cast<uint16_t>(ms / 60000 % 60);
    w.second = static_cast<uint16_t>(ms / 1000 % 60);
    w.millisecond = static_cast<uint16_t>(ms % 1000);
    return w;
}

void print(const char* label, const DateTimeWords& w)
{
    std::fprintf(stderr, "  %s %04u-%02u-%02u %02u:%02u:%02u.%03u\n", label, w.year, w.month, w.day, w.hour,
                 w.minute, w.second, w.millisecond);
}

[[noreturn]] void fail(const char* what, double value, const DateTimeWords& got, const DateTimeWords& want)
{
    std::fprintf(stderr, "date-time: %s for %.17g (bits %016llx)\n", what, value,
                 static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
    print("got ", got);
    print("want", want);
    std::abort();
}

double pickValue(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {   // any bit pattern
        const uint64_t bits = in.ConsumeIntegral<uint64_t>();
        return std::bit_cast<double>(bits);
    }
    case 1: {   // a whole millisecond of a plausible day, nudged by a few units in the last place
        const int32_t day = in.ConsumeIntegralInRange<int32_t>(-700000, 3000000);
        const int32_t ms = in.ConsumeIntegralInRange<int32_t>(0, kMillisecondsPerDay - 1);
        double v = day + static_cast<double>(ms) / kMillisecondsPerDay;
        for (int n = in.ConsumeIntegralInRange<int>(-4, 4); n != 0; n += n > 0 ? -1 : 1)
            v = std::nextafter(v, n > 0 ? INFINITY : -INFINITY);
        return v;
    }
    case 2: {   // exactly halfway between two milliseconds, and its neighbours
        const int32_t day = in.ConsumeIntegralInRange<int32_t>(-1000, 100000);
        const int32_t ms = in.ConsumeIntegralInRange<int32_t>(0, kMillisecondsPerDay - 1);
        const double v = day + (ms + 0.5) / kMillisecondsPerDay;
        const int side = in.ConsumeIntegralInRange<int>(-1, 1);
        return side == 0 ? v : std::nextafter(v, side > 0 ? INFINITY : -INFINITY);
    }
    default:
        return in.ConsumeFloatingPoint<double>();
    }
}
}

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const double value = pickValue(in);
    const DateTimeWords got = decodeDateTime(value);
    const DateTimeWords want = referenceDecode(value);
    if (!(got == want))
        fail("decode differs from the reference", value, got, want);

    // Exposure milliseconds: the same rounding. Checked while the product stays below 2^52,
    // where a double still holds every half; the longest exposure a host can set (about
    // 5e4 s, 5e7 ms) lies far inside.
    if (std::isfinite(value) && std::fabs(value) * 1000.0 < 4503599627370496.0) {
        const std::optional<int64_t> ms = exactRounded(value, 1000);
        if (ms && roundedProduct(value, 1000.0) != *ms) {
            std::fprintf(stderr, "roundedProduct(%.17g, 1000) = %lld, exact rounding %lld\n", value,
                         static_cast<long long>(roundedProduct(value, 1000.0)), static_cast<long long>(*ms));
            std::abort();
        }
    }

    // A valid date and time comes back word for word. Only from day 0 on: below it a value is
    // day number plus fraction when encoded but read as whole days towards zero and the
    // fraction's magnitude when decoded (-0.75, encoded from 1899-12-29 06:00, decodes as
    // 1899-12-30 18:00), so earlier dates do not come back.
    DateTimeWords w;
    w.year = in.ConsumeIntegralInRange<uint16_t>(1900, 9999);
    w.month = in.ConsumeIntegralInRange<uint16_t>(1, 12);
    w.day = in.ConsumeIntegralInRange<uint16_t>(1, 31);
    w.hour = in.ConsumeIntegralInRange<uint16_t>(0, 23);
    w.minute = in.ConsumeIntegralInRange<uint16_t>(0, 59);
    w.second = in.ConsumeIntegralInRange<uint16_t>(0, 59);
    w.millisecond = in.ConsumeIntegralInRange<uint16_t>(0, 999);
    if (const std::optional<double> encoded = encodeDateTime(w)) {
        const DateTimeWords back = decodeDateTime(*encoded);
        if (!(back == w))
            fail("encode then decode changed the words", *encoded, back, w);
    }
    return 0;
}
