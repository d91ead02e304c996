// The byte-exchanging copy of a frame into the host's rows, with its two kernels. The library is
// built for any processor with SSE2: the AVX2 kernel alone is compiled for AVX2, by its function
// attribute, and runs only when the processor has it.
#include "driver_link/readout_copy.h"

#include <algorithm>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "interface/driver_protocol.h"

namespace orvantelle {

namespace {

#if defined(__i386__) || defined(__x86_64__)

bool processorRunsAvx2()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    constexpr unsigned kOsxsave = 1u << 27;   // the system enabled XGETBV and the extended state
    constexpr unsigned kAvx = 1u << 28;
    if ((c & (kOsxsave | kAvx)) != (kOsxsave | kAvx))
        return false;
    // A processor with AVX2 under a system that does not save the YMM registers on a task
    // switch (Windows before 7 SP1) faults on the first AVX instruction: XCR0 must hold both
    // the XMM (bit 1) and the YMM (bit 2) state.
    uint32_t xcr0 = 0, xcr0High = 0;
    asm volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 0x6u) != 0x6u)
        return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    return (b & (1u << 5)) != 0;
}

// Once for the process, when the library loads: the answer cannot change while it runs, and
// a constant needs neither a lock nor a flag that a nested call could see half set.
const bool kAvx2Usable = processorRunsAvx2();

#else

const bool kAvx2Usable = false;

#endif

// Both kernels turn samples into cells by the protocol's byte table. The SSE2 kernel shifts
// each 16-bit lane twice and joins the two: right to bring down the sample byte that becomes the
// cell's low byte, left to bring up the one that becomes its high byte (for a table that keeps
// the order, both shifts are 0 and the lane stays as it is). The AVX2 kernel shuffles bytes:
// byte 2j + i of each 16-byte lane takes sample byte 2j + kSampleByteOfCellByte[i].
constexpr auto& kCellByte = protocol::kSampleByteOfCellByte;
constexpr int kLowByteShift = 8 * kCellByte[0];
constexpr int kHighByteShift = 8 * (1 - kCellByte[1]);

struct ShuffleMask {
    int8_t bytes[32];
};
constexpr ShuffleMask cellShuffle()
{
    ShuffleMask m{};
    for (int b = 0; b < 32; ++b)
        m.bytes[b] = static_cast<int8_t>((b % 16) / 2 * 2 + kCellByte[b % 2]);
    return m;
}
constexpr ShuffleMask kCellShuffle = cellShuffle();

// The lane operations of both kernels, as the processor does them, on one sample whose two
// bytes differ: each must give the protocol's cell.
constexpr uint16_t kTwoBytes = 0x1234;
constexpr uint16_t shiftedLane(uint16_t sample)
{
    return static_cast<uint16_t>(static_cast<uint16_t>(sample << kHighByteShift) | (sample >> kLowByteShift));
}
constexpr bool shuffleGivesCells()
{
    for (int lane = 0; lane < 16; ++lane) {
        const int first = 2 * (lane % 8);   // the sample's first byte within its 16-byte half
        const int low = kCellShuffle.bytes[2 * lane] - first;
        const int high = kCellShuffle.bytes[2 * lane + 1] - first;
        if (low < 0 || low > 1 || high < 0 || high > 1)
            return false;   // a byte of another sample
        const auto cell = static_cast<uint16_t>(protocol::byteOf(kTwoBytes, static_cast<unsigned>(low))
                                                | protocol::byteOf(kTwoBytes, static_cast<unsigned>(high)) << 8);
        if (cell != protocol::exchangeSampleBytes(kTwoBytes))
            return false;
    }
    return true;
}
static_assert(shiftedLane(kTwoBytes) == protocol::exchangeSampleBytes(kTwoBytes),
              "the SSE2 kernel's shifts do not give the protocol's cells");
static_assert(shuffleGivesCells(), "the AVX2 kernel's shuffle does not give the protocol's cells");

#if defined(__SSE2__)
// Eight samples as cells, by the shifts above.
[[gnu::always_inline]] inline __m128i swapLanes(__m128i samples)
{
    return _mm_or_si128(_mm_slli_epi16(samples, kHighByteShift), _mm_srli_epi16(samples, kLowByteShift));
}
#endif

// The SSE2 kernel. Always inlined: inside the AVX2 kernel it is compiled as VEX code, so the
// head and tail of a row never run legacy SSE instructions beside a dirty upper YMM state.
[[gnu::always_inline]] inline void swapRun(const uint16_t* from, uint16_t* to, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Neither the buffer nor the host's rows are known to be aligned: unaligned loads and stores
    // cost next to nothing on any processor with SSE2, and the loop stays bound by memory.
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), swapLanes(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), swapLanes(b));
    }
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), swapLanes(a));
    }
#endif
    for (; i < count; ++i)
        to[i] = protocol::exchangeSampleBytes(from[i]);
}

#if defined(__i386__) || defined(__x86_64__)

constexpr uintptr_t kLineBytes = 64;
constexpr size_t kLineCells = kLineBytes / sizeof(uint16_t);

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i loadCells(const uint16_t* from)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void streamSwapped(uint16_t* to, __m256i cells, __m256i exchange)
{
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to), _mm256_shuffle_epi8(cells, exchange));
}

// The AVX2 kernel over the whole frame. Each row's cells up to its first cache line boundary
// go through the cache; from there whole lines are streamed, so that the processor writes each
// line to memory in one go without reading it first; the cells after the last whole line go
// through the cache again. A row at an odd address has no aligned line: it takes the SSE2
// kernel whole.
[[gnu::target("avx2")]] void copyRowsStreaming(const uint16_t* samples, size_t rowLength, uint16_t* const* rows,
                                               size_t w, size_t h)
{
    const __m256i exchange = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCellShuffle.bytes));
    for (size_t r = 0; r < h; ++r) {
        uint16_t* to = rows[r];
        if (to == nullptr)
            continue;
        const uint16_t* from = samples + r * rowLength;
        const uintptr_t address = reinterpret_cast<uintptr_t>(to);
        size_t i = 0;
        if (address % sizeof(uint16_t) == 0) {
            i = std::min(w, static_cast<size_t>((kLineBytes - address % kLineBytes) % kLineBytes / sizeof(uint16_t)));
            swapRun(from, to, i);
            // Two lines a turn, all four loads before the stores: the next loads are under way
            // while the last stores drain (measured: about 8 % faster than one line a turn at
            // 16 Mpx; four lines a turn need more YMM registers than 32-bit code has).
            for (; i + 2 * kLineCells <= w; i += 2 * kLineCells) {
                const __m256i a = loadCells(from + i), b = loadCells(from + i + 16);
                const __m256i c = loadCells(from + i + 32), d = loadCells(from + i + 48);
                streamSwapped(to + i, a, exchange);
                streamSwapped(to + i + 16, b, exchange);
                streamSwapped(to + i + 32, c, exchange);
                streamSwapped(to + i + 48, d, exchange);
            }
            if (i + kLineCells <= w) {
                const __m256i a = loadCells(from + i), b = loadCells(from + i + 16);
                streamSwapped(to + i, a, exchange);
                streamSwapped(to + i + 16, b, exchange);
                i += kLineCells;
            }
        }
        swapRun(from + i, to + i, w - i);
    }
    // Streamed stores are weakly ordered: the fence makes them visible before the host, or the
    // driver's next readout, touches the rows. The upper YMM state is cleared before the host's
    // SSE code runs again, which a dirty one would slow.
    _mm_sfence();
    _mm256_zeroupper();
}

#endif

}   // namespace

void swapSamples(const uint16_t* from, uint16_t* to, size_t count) { swapRun(from, to, count); }

bool avx2Usable() { return kAvx2Usable; }

CopyKernel chooseCopyKernel(size_t cells, bool avx2)
{
    return avx2 && cells >= kStreamingCopyCells ? CopyKernel::Avx2Streaming : CopyKernel::Sse2;
}

void copySwappedWith(CopyKernel kernel, const uint16_t* samples, int32_t rowLength, uint16_t* const* rows, int32_t w,
                     int32_t h)
{
    if (w <= 0 || h <= 0 || samples == nullptr || rows == nullptr)
        return;
    const size_t length = static_cast<size_t>(rowLength);
    const size_t width = static_cast<size_t>(w);
    const size_t height = static_cast<size_t>(h);
#if defined(__i386__) || defined(__x86_64__)
    if (kernel == CopyKernel::Avx2Streaming && kAvx2Usable) {
        copyRowsStreaming(samples, length, rows, width, height);
        return;
    }
#else
    (void)kernel;
#endif
    for (size_t r = 0; r < height; ++r) {
        if (rows[r] != nullptr)
            swapRun(samples + r * length, rows[r], width);
    }
}

void copySwapped(const uint16_t* samples, int32_t rowLength, uint16_t* const* rows, int32_t w, int32_t h)
{
    const size_t cells = w > 0 && h > 0 ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0;
    copySwappedWith(chooseCopyKernel(cells, kAvx2Usable), samples, rowLength, rows, w, h);
}
}   // namespace orvantelle
