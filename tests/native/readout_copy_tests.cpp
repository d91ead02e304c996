// The two kernels of the readout copy: the cells of a plain exchange of bytes on every row
// length around the kernels' steps, from every alignment of the host's rows, and nothing
// written outside them. One source for two builds: the native tests run it on x86-64 under the
// sanitizers, and the Windows tests run it on the DLL's own 32-bit code under Wine.
// READOUT_COPY_SEED=<n> runs the generated frames of that one seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "driver_link/readout_copy.h"
#include "tests/common/test_seeds.h"
#include "tests/common/ymm_state_probe.h"

namespace orvantelle {

namespace {

constexpr uint16_t kGuard = 0xA5A5;
constexpr size_t kLineCells = 32;   // one cache line of cells: the streaming kernel's step

uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// Samples whose two bytes differ from each other and from their neighbours', none the guard.
uint16_t sample(size_t i)
{
    const uint16_t v = static_cast<uint16_t>(i * 0x9E37u + 0x1234u);
    return v == kGuard || swapped(v) == kGuard ? static_cast<uint16_t>(v ^ 0x0101u) : v;
}

std::vector<uint16_t> samples(size_t count)
{
    std::vector<uint16_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = sample(i);
    return v;
}

struct Kernel {
    CopyKernel kernel;
    const char* name;
};
constexpr Kernel kKernels[] = {
    {CopyKernel::Sse2, "SSE2"},
    {CopyKernel::Avx2Streaming, "AVX2 streaming"},
};

bool runsHere(CopyKernel kernel) { return kernel == CopyKernel::Sse2 || avx2Usable(); }

// Cells in a block of their own whose first cell lies on a cache line, with room for guard
// cells on both sides of any row placed in it.
class LineAlignedCells {
public:
    explicit LineAlignedCells(size_t cells) : storage_(cells + 2 * kLineCells, kGuard)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(storage_.data());
        first_ = (kLineCells * 2 - address % (kLineCells * 2)) % (kLineCells * 2) / 2;
    }
    uint16_t* at(size_t cell) { return storage_.data() + first_ + cell; }
    size_t size() const { return storage_.size() - 2 * kLineCells; }
    void fill() { std::fill(storage_.begin(), storage_.end(), kGuard); }

private:
    std::vector<uint16_t> storage_;
    size_t first_ = 0;
};

// "" when cells [first, first + count) of `cells` hold the exchanged `from` and all the others
// the guard; else the first cell that does not.
std::string checkRun(LineAlignedCells& cells, size_t first, const uint16_t* from, size_t count)
{
    for (size_t i = 0; i < cells.size(); ++i) {
        const bool inside = i >= first && i < first + count;
        const uint16_t want = inside ? swapped(from[i - first]) : kGuard;
        if (*cells.at(i) != want) {
            char text[120];
            std::snprintf(text, sizeof text, "cell %d of the row: 0x%04X, want 0x%04X",
                          static_cast<int>(i) - static_cast<int>(first), *cells.at(i), want);
            return text;
        }
    }
    return "";
}

}   // namespace

TEST(ReadoutCopy, EveryRowLengthFromEveryAlignment)
{
    // Lengths from 0 to past a head of 31 cells, two turns of the streaming kernel's two-line
    // step, its single line and a tail of 31; the row starting at each of the 32 cells of a
    // cache line, the source at 16 different offsets.
    constexpr size_t kLongest = 7 * kLineCells;
    constexpr size_t kBefore = kLineCells;
    const std::vector<uint16_t> source = samples(kLongest + 16);
    LineAlignedCells cells(kBefore + kLineCells + kLongest + kLineCells);
    for (const Kernel& k : kKernels) {
        if (!runsHere(k.kernel)) {
            std::printf("[ skipped  ] %s: the processor or the system does not run AVX2\n", k.name);
            continue;
        }
        for (size_t shift = 0; shift < kLineCells; ++shift) {
            for (size_t count = 0; count <= kLongest; ++count) {
                const uint16_t* from = source.data() + (shift * 5) % 16;
                cells.fill();
                uint16_t* row = cells.at(kBefore + shift);
                copySwappedWith(k.kernel, from, static_cast<int32_t>(count), &row, static_cast<int32_t>(count), 1);
                ASSERT_EQ(checkRun(cells, kBefore + shift, from, count), "")
                    << k.name << ", row at cell " << shift << " of a line, " << count << " cells";
            }
        }
    }
}

#if defined(_WIN32)
// The native build runs under UBSan, which rightly calls a 16-bit store at an odd address
// undefined; the DLL's 32-bit code shows here that such a row is still copied whole.
TEST(ReadoutCopy, ARowAtAnOddAddressIsCopiedAllTheSame)
{
    const std::vector<uint16_t> source = samples(200);
    std::vector<uint8_t> bytes(2 * 200 + 64, 0xA5);
    for (const Kernel& k : kKernels) {
        if (!runsHere(k.kernel))
            continue;
        for (size_t count : {size_t{1}, size_t{31}, size_t{64}, size_t{97}, size_t{200}}) {
            std::fill(bytes.begin(), bytes.end(), uint8_t{0xA5});
            uint16_t* row = reinterpret_cast<uint16_t*>(bytes.data() + 33);
            copySwappedWith(k.kernel, source.data(), static_cast<int32_t>(count), &row, static_cast<int32_t>(count), 1);
            for (size_t b = 0; b < bytes.size(); ++b) {
                const bool inside = b >= 33 && b < 33 + 2 * count;
                const size_t i = (b - 33) / 2;
                const uint8_t want = !inside ? 0xA5 : static_cast<uint8_t>((b - 33) % 2 ? source[i] : source[i] >> 8);
                ASSERT_EQ(bytes[b], want) << k.name << ", " << count << " cells, byte " << b;
            }
        }
    }
}
#endif

TEST(ReadoutCopy, GeneratedFramesGiveTheSameCellsWithBothKernels)
{
    // Frames of every shape: a row length beyond the width read, each host row in a block of
    // its own at any alignment, some rows null. Each kernel against the exchanged samples.
    for (const uint32_t seed : seedsFrom("READOUT_COPY_SEED", {1, 2, 3, 20240517, 4242})) {
        std::mt19937 random(seed);
        auto draw = [&](int32_t low, int32_t high) {
            return std::uniform_int_distribution<int32_t>(low, high)(random);
        };
        for (int trial = 0; trial < 40; ++trial) {
            const int32_t w = draw(1, 400);
            const int32_t h = draw(1, 9);
            const int32_t rowLength = w + draw(0, 40);
            const size_t rowCount = static_cast<size_t>(h);
            const std::vector<uint16_t> frame = samples(static_cast<size_t>(rowLength) * rowCount);
            std::vector<size_t> shifts;
            std::vector<bool> present;
            for (size_t r = 0; r < rowCount; ++r) {
                shifts.push_back(static_cast<size_t>(draw(0, kLineCells - 1)));
                present.push_back(draw(0, 5) != 0);
            }
            for (const Kernel& k : kKernels) {
                if (!runsHere(k.kernel))
                    continue;
                std::vector<LineAlignedCells> blocks;
                std::vector<uint16_t*> rows;
                for (size_t r = 0; r < rowCount; ++r) {
                    blocks.emplace_back(kLineCells + static_cast<size_t>(w) + 2 * kLineCells);
                    rows.push_back(present[r] ? blocks.back().at(kLineCells + shifts[r]) : nullptr);
                }
                copySwappedWith(k.kernel, frame.data(), rowLength, rows.data(), w, h);
                for (size_t r = 0; r < rowCount; ++r) {
                    const uint16_t* from = frame.data() + r * static_cast<size_t>(rowLength);
                    ASSERT_EQ(
                        checkRun(blocks[r], kLineCells + shifts[r], from, present[r] ? static_cast<size_t>(w) : 0), "")
                        << "seed " << seed << ", trial " << trial << ", " << k.name << ": " << w << " x " << h
                        << " from rows of " << rowLength << ", row " << r << (present[r] ? "" : " (null)")
                        << " at cell " << shifts[r] << " of a line";
                }
            }
        }
    }
}

TEST(ReadoutCopy, AvxIsFoundWhereTheProcessorAndTheSystemRunIt)
{
    // The compiler's own run-time test of the processor, which also asks the system (XCR0).
    __builtin_cpu_init();
    EXPECT_EQ(avx2Usable(), __builtin_cpu_supports("avx2") != 0);
}

TEST(ReadoutCopy, StreamingFromTheThresholdWhereAvx2Runs)
{
    struct Case {
        size_t cells;
        bool avx2;
        CopyKernel want;
    };
    const Case cases[] = {
        {0, true, CopyKernel::Sse2},
        {768 * 512, true, CopyKernel::Sse2},   // the frames the cache holds
        {kStreamingCopyCells - 1, true, CopyKernel::Sse2},
        {kStreamingCopyCells, true, CopyKernel::Avx2Streaming},
        {4096 * 4096, true, CopyKernel::Avx2Streaming},
        {4096 * 4096, false, CopyKernel::Sse2},   // any SSE2 processor runs the library
        {9576 * 6388, false, CopyKernel::Sse2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseCopyKernel(c.cells, c.avx2), c.want) << c.cells << " cells, AVX2 " << c.avx2;
}

TEST(ReadoutCopy, TheStreamingKernelLeavesTheUpperYmmStateClean)
{
    if (!avx2Usable() || !ymm_state::observable())
        GTEST_SKIP() << "the processor does not run AVX2 or does not report the registers in use";
    ASSERT_TRUE(ymm_state::seesADirtyState()) << "the probe cannot tell a dirty state on this processor";
    const std::vector<uint16_t> frame = samples(300 * 4);
    std::vector<uint16_t> cells(300 * 4);
    uint16_t* rows[] = {&cells[0], &cells[300], &cells[600], &cells[900]};
    copySwappedWith(CopyKernel::Avx2Streaming, frame.data(), 300, rows, 300, 4);
    EXPECT_FALSE(ymm_state::upperInUse());
    EXPECT_EQ(cells[899], swapped(frame[899]));
}
}   // namespace orvantelle
